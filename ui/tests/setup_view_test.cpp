// The page's frame and setup view in WebKitGTK: routing, the connect flow, the page
// without the shell's bridge, and the local origin's policy.
#include <chrono>

#include <gtest/gtest.h>

#include "ui/tests/page_rig.hpp"
#include "ui/tests/shell_answers.hpp"

namespace orvix::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The prefix of every failed connect; a detail, when there is one, follows after " — ".
constexpr const char* kConnectError = "Could not reach a Orvix server at this address";

// Only the exact fragment "#settings" selects the settings view; a query string, other case,
// suffixes, an empty fragment, a percent-encoded form and "#setup" all leave the setup view.
TEST(LocalPageRouting, OnlyTheExactSettingsFragmentShowsTheSettingsView) {
  PageOptions options;
  // The query asks for settings, but the test expects the setup view, showing the query is
  // ignored.
  options.path = "index.html?view=settings";
  PageRig::run(options, [](PageRig& rig) {
    // Auto-answers keep the settings loads from stalling, so they can be counted below.
    rig.answer("get_settings", settings_answer());
    rig.answer("sync_get_state", kNoSync);
    // Returns the body's data-view, the two views' visibility and the focused element's id.
    const auto view = [&] {
      return rig.eval("[document.body.dataset.view, page.shown('view-setup'), "
                      "page.shown('view-settings'), document.activeElement.id]");
    };
    EXPECT_EQ(view(), json({"setup", true, false, "server-input"})) << "a query steers nothing";
    // No command is sent while the setup view is showing.
    EXPECT_TRUE(rig.calls().empty());

    struct Case {
      std::string fragment;
      bool settings;
    };
    // "#settings" recurs between the other fragments, so each occurrence is a fresh routing into
    // the view and must cause its own load.
    const std::vector<Case> cases = {
        {"#settings", true},  {"#Settings", false},  {"#settings", true}, {"#settings/x", false},
        {"#", false},         {"#settings", true},   {"#settings?x", false},
        {"#%73ettings", false}, {"#setup", false},
    };
    // Counts the routings into the settings view; each must add exactly one get_settings and one
    // sync_get_state.
    std::size_t loads = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.fragment);
      rig.eval("(location.hash = " + js(c.fragment) + ", true)");
      rig.settle();
      if (c.settings) {
        ++loads;
        // The focused element is not checked on the settings branch.
        EXPECT_EQ(view()[0], "settings");
        EXPECT_EQ(view()[1], false);
        EXPECT_EQ(view()[2], true);
      } else {
        // Any other fragment returns to setup with the focus back in the address input.
        EXPECT_EQ(view(), json({"setup", true, false, "server-input"}));
      }
      // Every routing to the settings view loads its data again, and only that.
      EXPECT_EQ(rig.calls_of("get_settings").size(), loads);
      EXPECT_EQ(rig.calls_of("sync_get_state").size(), loads);
    }
  });
}

// With default options the page opens on the settings view; the take checks that its get_settings
// call was sent.
TEST(LocalPageRouting, TheSettingsWindowOpensOnTheSettingsView) {
  PageRig::run({}, [](PageRig& rig) {
    EXPECT_EQ(rig.eval("[document.body.dataset.view, page.shown('view-setup'), page.shown('view-settings')]"),
              json({"settings", false, true}));
    rig.take("get_settings");
  });
}

class SetupView : public ::testing::Test {
 protected:
  // No fragment, so the page opens on the setup view.
  static PageOptions setup_page() {
    PageOptions options;
    options.path = "index.html";
    return options;
  }
  // Types the text and clicks Connect in one evaluation.
  static void submit(PageRig& rig, const std::string& text) {
    rig.eval("(page.type('server-input', " + js(text) + "), page.click('connect-btn'))");
  }
  // The shapes page.button reports for the usable and the pending connect button.
  static json idle_button() { return {{"disabled", false}, {"spinner", false}, {"label", "Connect"}}; }
  static json busy_button() { return {{"disabled", true}, {"spinner", true}, {"label", "Connecting…"}}; }
};

TEST_F(SetupView, StartsIdleWithTheFocusInTheAddress) {
  PageRig::run(setup_page(), [](PageRig& rig) {
    EXPECT_EQ(rig.eval("page.button('connect-btn')"), idle_button());
    EXPECT_EQ(rig.eval("page.line('setup-status')"), kHiddenLine);
    EXPECT_EQ(rig.eval("document.activeElement.id"), "server-input");
    EXPECT_EQ(rig.eval("page.el('server-input').placeholder"), "https://orvix.example.com");
  });
}

TEST_F(SetupView, ABlankAddressSendsNothing) {
  PageRig::run(setup_page(), [](PageRig& rig) {
    // Empty, spaces only and mixed whitespace all count as blank after trimming.
    for (const std::string text : {"", "   ", "\t \n"}) {
      // Focus is moved off the input first, so the check below proves the page puts it back.
      rig.eval("page.el('connect-btn').blur()");
      submit(rig, text);
      rig.settle();
      EXPECT_EQ(rig.eval("page.line('setup-status')"), line("Enter a valid server URL", "error"));
      EXPECT_EQ(rig.eval("document.activeElement.id"), "server-input");
      EXPECT_EQ(rig.eval("page.button('connect-btn')"), idle_button());
    }
    // No blank submission reached the shell.
    EXPECT_TRUE(rig.calls().empty());
  });
}

TEST_F(SetupView, ANegativeProbeShowsTheShellsTextAndLeavesTheButtonUsable) {
  PageRig::run(setup_page(), [](PageRig& rig) {
    struct Case {
      json answer;
      std::string shown;
    };
    // A detail is appended only for a non-empty error. An empty normalizedOrigin, an empty error
    // and a null answer all give the bare prefix.
    const std::vector<Case> cases = {
        {{{"ok", false}, {"normalizedOrigin", ""}, {"error", "Server responded with 503"}},
         std::string(kConnectError) + " — Server responded with 503"},
        {{{"ok", false}, {"normalizedOrigin", ""}}, kConnectError},
        {{{"ok", false}, {"error", ""}}, kConnectError},
        {nullptr, kConnectError},  // an odd answer is a failure too
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.answer.dump());
      // Only the outer spaces are trimmed; the path stays and no scheme is added, as the next
      // check shows.
      submit(rig, "  orvix.example.org/some/path  ");
      const auto probe = rig.take("probe_server");
      EXPECT_EQ(probe.args, json({{"url", "orvix.example.org/some/path"}})) << "trimmed, else as typed";
      EXPECT_EQ(rig.eval("page.button('connect-btn')"), busy_button());
      // The pending state shows an info line as well as the busy button.
      EXPECT_EQ(rig.eval("page.line('setup-status')"), line("Connecting…", "info"));
      probe.responder.resolve(c.answer);
      rig.settle();
      EXPECT_EQ(rig.eval("page.line('setup-status')"), line(c.shown, "error"));
      EXPECT_EQ(rig.eval("page.button('connect-btn')"), idle_button());
      // The input keeps the untrimmed text, so the user sees what they typed.
      EXPECT_EQ(rig.eval("page.el('server-input').value"), "  orvix.example.org/some/path  ");
    }
    // No negative answer led to storing a server.
    EXPECT_TRUE(rig.calls_of("set_server_url").empty());
  });
}

TEST_F(SetupView, ARejectedCallShowsItsTextAsTheDetail) {
  PageRig::run(setup_page(), [](PageRig& rig) {
    submit(rig, "orvix.example.org");
    // A rejected probe puts the rejection text after the connect prefix, the same way an error
    // field would.
    rig.take("probe_server").responder.reject("Command probe_server not allowed by ACL");
    rig.settle();
    EXPECT_EQ(rig.eval("page.line('setup-status')"),
              line(std::string(kConnectError) + " — Command probe_server not allowed by ACL", "error"));
    EXPECT_EQ(rig.eval("page.button('connect-btn')"), idle_button());

    submit(rig, "orvix.example.org");
    rig.take("probe_server").responder.resolve(
        {{"ok", true}, {"normalizedOrigin", "https://orvix.example.org"}});
    // A failed store after a good probe reports under the same prefix and also frees the button.
    rig.take("set_server_url").responder.reject("could not write settings.json");
    rig.settle();
    EXPECT_EQ(rig.eval("page.line('setup-status')"),
              line(std::string(kConnectError) + " — could not write settings.json", "error"));
    EXPECT_EQ(rig.eval("page.button('connect-btn')"), idle_button());
  });
}

TEST_F(SetupView, ADetectedServerIsStoredByItsOriginAfterAPauseAndTheButtonStaysBusy) {
  PageRig::run(setup_page(), [](PageRig& rig) {
    // Mixed case, a port and a path are typed, but the stored URL is the probe's normalizedOrigin.
    submit(rig, "Orvix.Example.org:443/mail");
    auto probe = rig.take("probe_server");
    probe.responder.resolve({{"ok", true}, {"normalizedOrigin", "https://orvix.example.org"}});
    // The pause before storing is measured from this moment.
    const auto answered = Clock::now();
    rig.settle();
    // The success is on screen before the origin is stored.
    EXPECT_EQ(rig.eval("page.line('setup-status')"), line("Orvix server detected", "ok"));
    // Right after the success shows, nothing has been stored yet.
    EXPECT_TRUE(rig.calls_of("set_server_url").empty());
    EXPECT_EQ(rig.eval("page.button('connect-btn')"), busy_button());

    const auto stored = rig.take("set_server_url");
    // set_server_url arrives at least 400 ms after the probe's answer.
    EXPECT_GE(Clock::now() - answered, std::chrono::milliseconds(400));
    EXPECT_EQ(stored.args, json({{"url", "https://orvix.example.org"}}));
    // The shell restarts now; until then the page waits, busy, with no limit of its own.
    rig.eval("new Promise((resolve) => setTimeout(resolve, 1000))");
    EXPECT_EQ(rig.eval("page.button('connect-btn')"), busy_button());
    EXPECT_EQ(rig.eval("page.line('setup-status')"), line("Orvix server detected", "ok"));
    // A second submission cannot start while the button is busy.
    rig.eval("page.el('setup-form').requestSubmit(page.el('connect-btn'))");
    rig.settle();
    EXPECT_EQ(rig.calls_of("probe_server").size(), 1u);
  });
}

// A frame of the page has no bridge (the shell injects it into top-level documents only): the
// page as it runs outside the shell.
TEST_F(SetupView, WithoutTheBridgeEveryConnectEndsInAnError) {
  PageRig::run(setup_page(), [](PageRig& rig) {
    // The first evaluation finds no window.frame, creates the iframe and yields false; later
    // evaluations return the frame. The iframe is therefore created once however often the
    // condition is polled.
    ASSERT_TRUE(rig.wait_until(
        "window.frame || (window.frame = document.body.appendChild(Object.assign("
        "document.createElement('iframe'), {src: 'index.html#settings'})), false)"));
    // The frame's document must finish loading before its elements are read.
    ASSERT_TRUE(rig.wait_until("frame.contentDocument && frame.contentDocument.readyState === 'complete'"));
    const std::string doc = "frame.contentDocument";
    EXPECT_EQ(rig.eval("frame.contentWindow.__ORVIX_BRIDGE__ === undefined"), true);
    // The settings view reports its loads as errors.
    ASSERT_TRUE(rig.wait_until("!" + doc + ".getElementById('settings-status').hidden"));
    EXPECT_EQ(rig.eval(doc + ".getElementById('settings-status').textContent"),
              "Could not load settings — the Orvix Desktop script API is unavailable");
    // An empty hash routes the frame to its setup view.
    rig.eval("(frame.contentWindow.location.hash = '', true)");
    ASSERT_TRUE(rig.wait_until(doc + ".body.dataset.view === 'setup'"));
    // The page helpers belong to the top window, so the frame's elements are set and clicked
    // directly.
    rig.eval("(" + doc + ".getElementById('server-input').value = 'orvix.example.org', " + doc +
             ".getElementById('connect-btn').click())");
    ASSERT_TRUE(rig.wait_until(doc + ".getElementById('setup-status').classList.contains('error')"));
    EXPECT_EQ(rig.eval(doc + ".getElementById('setup-status').textContent"),
              std::string(kConnectError) + " — the Orvix Desktop script API is unavailable");
    // The button is usable again after the bridge error.
    EXPECT_EQ(rig.eval(doc + ".getElementById('connect-btn').disabled"), false);
    // Nothing from the frame reached the scripted command handler.
    EXPECT_TRUE(rig.calls().empty());
  });
}

// The local origin's policy keeps anything from elsewhere out of the page, whatever inserts it.
TEST(LocalPagePolicy, ScriptsStylesAndImagesFromElsewhereAreRefused) {
  PageOptions options;
  options.path = "index.html";
  PageRig::run(options, [](PageRig& rig) {
    // Resolves once four violations are reported; the sort makes the comparison independent of
    // report order.
    const nlohmann::json refused = rig.eval(
        "new Promise((resolve) => {"
        "  const blocked = [];"
        "  document.addEventListener('securitypolicyviolation', (e) => {"
        "    blocked.push(e.blockedURI); if (blocked.length === 4) resolve(blocked.sort()); });"
        "  const add = (tag, props) => document.body.appendChild(Object.assign(document.createElement(tag), props));"
        "  add('script', {src: 'http://127.0.0.1:9/x.js'});"
        "  add('img', {src: 'http://127.0.0.1:9/x.png'});"
        "  document.head.appendChild(Object.assign(document.createElement('link'),"
        "      {rel: 'stylesheet', href: 'http://127.0.0.1:9/x.css'}));"
        "  add('script', {textContent: 'window.inline = 1'});"
        "})");
    // The inline script is reported with the blockedURI "inline".
    EXPECT_EQ(refused, nlohmann::json({"http://127.0.0.1:9/x.css",
                                       "http://127.0.0.1:9/x.js", "http://127.0.0.1:9/x.png",
                                       "inline"}));
    // The refused inline script never ran.
    EXPECT_EQ(rig.eval("window.inline === undefined"), true);
  });
}

}  // namespace
}  // namespace orvix::testing
