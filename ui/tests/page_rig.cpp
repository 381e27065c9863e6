/*
 * These functions implement PageRig. run builds an application whose one window loads the local
 * page with the test helpers injected first, routes every command from the page into handle, and
 * calls the body once the page has loaded and its document is complete. Each command either meets
 * a standing answer or waits in held_ until answer, refuse or take deals with it, and every
 * command is logged in calls_. eval, wait_until, settle and screenshot each start an asynchronous
 * WebKit call and spin the GUI loop with spin_until until its callback sets a flag, so they only
 * work inside the body, on the GUI thread.
 */
#include "ui/tests/page_rig.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <cairo.h>
#include <gtest/gtest.h>

#include "platform/tests/web_view_rig.hpp"

namespace orvix::testing {
namespace {

using nlohmann::json;

constexpr auto kPatience = std::chrono::seconds(30);  // a hang guard, not a speed test
// The window is found again by this title through web_view.
constexpr const char* kTitle = "local page under test";

// Turns the GUI thread's loop until done holds; false after the patience runs out.
bool spin_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool late = false;
  // Without this 50 ms timer, a blocking iteration could wait indefinitely with nothing to wake
  // it. The timer makes sure done() and the deadline are checked at least every 50 ms.
  const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // done() is checked first, so a condition that holds just as the deadline passes still counts as
  // success.
  while (!done() && !(late = std::chrono::steady_clock::now() > deadline)) {
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return !late;
}

// What the tests read and do in the page, defined before the page's own script.
std::string helpers(const std::string& language) {
  // The getter is replaced on the prototype before the page's script runs, so the page's language
  // choice sees the option. js() writes the language as a quoted JSON string.
  return "Object.defineProperty(Navigator.prototype, 'language', {get: () => " + js(language) +
         "});\n"
         "window.page = {\n"
         "  el: (id) => document.getElementById(id),\n"
         "  // A status line as the user sees it: its kind only while it is shown.\n"
         "  line: (id) => { const e = document.getElementById(id);\n"
         "    return {hidden: e.hidden, text: e.textContent,\n"
         "            kind: e.hidden ? '' : ['info', 'ok', 'error'].filter((k) => e.classList.contains(k)).join(' ')}; },\n"
         "  button: (id) => { const e = document.getElementById(id);\n"
         "    const spinner = e.querySelector('.spinner'), label = e.querySelector('.btn-label');\n"
         "    return {disabled: e.disabled, spinner: spinner ? !spinner.hidden : false,\n"
         "            label: (label || e).textContent.trim()}; },\n"
         "  type: (id, text) => { const e = document.getElementById(id); e.value = text;\n"
         "    e.dispatchEvent(new Event('input', {bubbles: true})); },\n"
         "  click: (id) => document.getElementById(id).click(),\n"
         "  shown: (id) => !document.getElementById(id).hidden,\n"
         "};\n";
}

}  // namespace

// JSON text is also a valid script literal for strings, numbers, arrays and objects, which is what
// expressions spliced from it rely on.
std::string js(const json& value) { return value.dump(); }

void PageRig::run(const PageOptions& options, const std::function<void(PageRig&)>& body) {
  UserFolders folders;
  std::unique_ptr<PageRig> rig;
  platform::ApplicationBuilder builder;
  // A command that arrives before the rig exists is not handled; returning false leaves it to the
  // framework.
  builder.on_command([&rig](platform::Application&, platform::CommandCall& call) {
    return rig && rig->handle(call);
  });
  builder.setup([&](platform::Application& app) -> std::expected<void, std::string> {
    platform::WindowConfig config;
    config.label = "settings";
    config.title = kTitle;
    config.inner_size = options.size;
    config.url = platform::WebViewUrl::local(options.path);
    config.init_script = helpers(options.language) + options.init_script;
    if (auto opened = open(app, std::move(config)); !opened) return opened;
    rig.reset(new PageRig(app));
    // Running the body is deferred until the view shows the local scheme's URI and has stopped
    // loading. The body is then skipped if readyState never becomes complete, although wait_until
    // has already failed the test by then. Either way the application exits, and run returns.
    once(
        [] {
          WebKitWebView* view = web_view(kTitle);
          const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
          return uri && std::string(uri).starts_with("orvix-app:") && !webkit_web_view_is_loading(view);
        },
        [&app, &rig, &body] {
          rig->view_ = web_view(kTitle);
          if (rig->wait_until("document.readyState === 'complete'")) body(*rig);
          app.exit(0);
        });
    return {};
  });
  auto app = testing::run(builder);
  // The calls it still holds get their "no reply" while the application is there to send it.
  rig.reset();
}

bool PageRig::handle(platform::CommandCall& call) {
  // Calls are logged before they are dispatched, so calls() lists answered calls as well as held
  // ones.
  calls_.push_back({call.command, call.args});
  if (const auto standing = standing_.find(call.command); standing != standing_.end()) {
    standing->second(call);
  } else {
    held_.push_back(call);
  }
  // Returning true claims every command for the rig, whether it is answered now or held.
  return true;
}

void PageRig::answer(const std::string& command, json answer) {
  stand(command, [answer = std::move(answer)](const platform::CommandCall& call) {
    call.responder.resolve(answer);
  });
}

void PageRig::refuse(const std::string& command, std::string error) {
  stand(command, [error = std::move(error)](const platform::CommandCall& call) {
    call.responder.reject(error);
  });
}

// Held calls of this command are answered in arrival order, and the others keep their order. The
// new reply then replaces any earlier standing reply for the command.
void PageRig::stand(const std::string& command,
                    std::function<void(const platform::CommandCall&)> reply) {
  // Calls that came before the answer was set get it too.
  std::deque<platform::CommandCall> others;
  for (const auto& call : held_) {
    if (call.command == command) reply(call);
    else others.push_back(call);
  }
  held_ = std::move(others);
  standing_[command] = std::move(reply);
}

platform::CommandCall PageRig::take(const std::string& command) {
  const auto matches = [&](const platform::CommandCall& call) { return call.command == command; };
  // If the page never makes the call, the failure is recorded and a dummy call is returned whose
  // responder discards replies, so the test can still call resolve on it.
  if (!spin_until([&] { return std::ranges::any_of(held_, matches); })) {
    ADD_FAILURE() << "the page never called " << command;
    return {command, json::object(), "", platform::Responder(command, [](platform::Reply) {})};
  }
  // The earliest held call of the command is taken; later ones stay held for further takes.
  const auto found = std::ranges::find_if(held_, matches);
  platform::CommandCall call = *found;
  held_.erase(found);
  return call;
}

std::vector<PageCall> PageRig::calls_of(const std::string& command) const {
  std::vector<PageCall> found;
  std::ranges::copy_if(calls_, std::back_inserter(found),
                       [&](const PageCall& call) { return call.command == command; });
  return found;
}

json PageRig::eval(const std::string& expression) {
  struct Result {
    bool done = false;
    std::string text;
    std::string error;
  };
  auto result = std::make_shared<Result>();
  const std::string body = "return JSON.stringify((await (" + expression + ")) ?? null);";
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        // The callback owns the heap copy of the shared pointer and deletes it. The Result
        // therefore outlives eval even when eval gave up after its timeout.
        std::unique_ptr<std::shared_ptr<Result>> kept(static_cast<std::shared_ptr<Result>*>(data));
        Result& r = **kept;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          r.text = text;
          g_free(text);
          g_object_unref(value);
        } else {
          r.error = error->message;
          g_error_free(error);
        }
        r.done = true;
      },
      new std::shared_ptr<Result>(result));
  if (!spin_until([&] { return result->done; })) {
    ADD_FAILURE() << "no answer from the page to " << expression;
    return nullptr;
  }
  if (!result->error.empty()) {
    ADD_FAILURE() << expression << ": " << result->error;
    return nullptr;
  }
  // Parsing with exceptions off returns a discarded value, rather than throwing, for text that is
  // not JSON.
  return json::parse(result->text, nullptr, false);
}

bool PageRig::wait_until(const std::string& condition) {
  // The page polls every 10 ms for up to 20 s, which ends well inside spin_until's 30 s. The check
  // against true covers both false and the null of a failed eval.
  const json held = eval(
      "new Promise((resolve) => { const until = Date.now() + 20000;\n"
      "  const check = () => { if (" + condition + ") return resolve(true);\n"
      "    if (Date.now() > until) return resolve(false); setTimeout(check, 10); };\n"
      "  check(); })");
  if (held != true) ADD_FAILURE() << "never held in the page: " << condition;
  return held == true;
}

void PageRig::settle() {
  // Each round waits for a zero-delay timeout, and the second round gives work queued during the
  // first a chance to run too.
  for (int i = 0; i < 2; ++i) eval("new Promise((resolve) => setTimeout(resolve, 0))");
}

void PageRig::emit(const std::string& event, const json& payload) {
  app_.emit_to("settings", event, payload);
}

std::string PageRig::screenshot(const std::string& name) {
  // An empty variable is treated the same as an unset one.
  const char* dir = std::getenv("ORVIX_SCREENSHOT_DIR");
  const std::filesystem::path path =
      std::filesystem::path(dir && *dir ? dir : ".") / (name + ".png");
  std::filesystem::create_directories(path.parent_path());
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  };
  auto shot = std::make_shared<Shot>();
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        // The error is not collected: a failed snapshot leaves the surface null, which the check
        // below reports.
        std::unique_ptr<std::shared_ptr<Shot>> kept(static_cast<std::shared_ptr<Shot>*>(data));
        (*kept)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        (*kept)->done = true;
      },
      new std::shared_ptr<Shot>(shot));
  if (!spin_until([&] { return shot->done; }) || !shot->surface) {
    ADD_FAILURE() << "no snapshot of the page";
    return {};
  }
  // The path is returned even when writing fails; the EXPECT has already recorded the failure.
  EXPECT_EQ(cairo_surface_write_to_png(shot->surface, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(shot->surface);
  return path.string();
}

}  // namespace orvix::testing
