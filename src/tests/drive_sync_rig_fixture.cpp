/*
 * Runs the drive-sync service inside a real application that has two hidden windows, "settings"
 * and "main", whose pages listen for "sync:status" and report each payload to the page server.
 * Reports land in heard_ under mutex_, keyed by page and sequence number, and changed_ wakes
 * whoever waits on them. Once both pages report that they listen, a scenario thread optionally
 * starts the ticker, runs the scenario, ends the worker, waits for the runtime to go idle and
 * exits the application. The command helpers turn callback answers into blocking calls through
 * promises.
 */
#include "src/tests/drive_sync_rig_fixture.hpp"

#include "platform/services/opener.hpp"
#include "src/drivesync/sync_worker.hpp"
#include "src/shell/invoke_handler.hpp"
#include "src/state/shared_states.hpp"

namespace orvix::shell {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Reports each "sync:status" payload as its JSON text, numbered, since reports may arrive out
// of order.
std::string listener_page(const std::string& who, const testing::PageServer& server) {
  // json(who).dump() makes the label a quoted JavaScript string; n counts each page's events from
  // 0, which wait_for_message relies on.
  return testing::report_function(server) + "(async () => {\n"
         "  const bridge = window.__ORVIX_BRIDGE__;\n"
         "  let n = 0;\n"
         "  await bridge.listen('sync:status', (e) => report({who: " + json(who).dump() +
         ", n: n++, payload: JSON.stringify(e.payload)}));\n"
         "  report({who: " + json(who).dump() + ", listening: true});\n"
         "})();\n";
}

// As setup holds it: the file alone.
std::optional<sync::SyncConfig> held_config() {
  // Gives nothing when the read fails, so DriveSync is then managed without a configuration.
  auto config = sync::read_sync_config_file(sync::sync_config_path());
  if (!config) return std::nullopt;
  return std::move(*config);
}

}  // namespace

void ServiceRig::SetUp() {
  PassFixture::SetUp();
  fs::create_directories(config_.local_dir);
}

void ServiceRig::run(const std::function<void(Application&)>& scenario, bool worker) {
  platform::ApplicationBuilder builder;
  builder.service(std::make_unique<platform::Opener>());
  builder.manage<CommandRuntime>(runtime_);
  builder.on_command(invoke_handler);
  Application* app = nullptr;
  // The application pointer is kept so that the report handler and the scenario thread can reach
  // it; a window that fails to open ends setup with its error.
  builder.setup([&](Application& a) -> std::expected<void, std::string> {
    app = &a;
    a.manage<DriveSync>(held_config());
    for (const char* label : {"settings", "main"}) {
      platform::WindowConfig window;
      window.label = label;
      window.title = label;
      window.visible = false;
      window.url = platform::WebViewUrl::local("index.html");
      // Only the main window gets the scenario's own script after its listener.
      window.init_script = listener_page(label, pages_) + (label == std::string("main") ? main_script_ : "");
      if (auto opened = testing::open(a, std::move(window)); !opened) return opened;
    }
    return {};
  });
  pages_.on_report = [&](const json& report) {
    std::lock_guard lock(mutex_);
    if (report.contains("listening")) {
      // Only the second "listening" report starts the scenario, so it runs once, with both pages
      // ready.
      if (++listening_ != 2) return;
      scenario_ = std::thread([&, app] {
        DriveSync& drive = *app->state<DriveSync>();
        if (worker) {
          // The receiver is moved out of the state, which leaves nullopt there, and handed to the
          // ticker thread.
          auto receiver = std::exchange(drive.wake_receiver, std::nullopt);
          ticker_ = std::thread(ticker_loop, std::ref(*app), std::move(*receiver));
        }
        scenario(*app);
        // The worker ends before the runtime idles, so no wake-up starts a pass after exit.
        end_worker(*app);
        runtime_.wait_idle();
        app->exit(0);
      });
      return;
    }
    if (report.contains("results")) {
      // Only the latest "results" report is kept, as its JSON text under key 0.
      heard_["results"][0] = report["results"].dump();
    } else {
      heard_[report["who"]][report["n"]] = report["payload"];
    }
    changed_.notify_all();
  };
  // Blocks until app->exit(0); the scenario thread is joined only afterwards.
  ASSERT_TRUE(testing::run(builder));
  if (scenario_.joinable()) scenario_.join();
}

void ServiceRig::end_worker(Application& app) {
  // Closing the sender lets the ticker loop finish its cycle; ticker_ is joinable only when the
  // worker was started.
  app.state<DriveSync>()->wake_sender->close();
  if (ticker_.joinable()) ticker_.join();
}

void ServiceRig::run_with_page(const std::string& main_script, const std::function<void(Application&)>& scenario) {
  main_script_ = main_script;
  run(scenario, false);
}

std::vector<std::string> ServiceRig::heard(const std::string& who) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> payloads;
  for (const auto& [n, payload] : heard_[who]) payloads.push_back(payload);
  return payloads;
}

std::vector<std::string> ServiceRig::messages() {
  std::vector<std::string> texts;
  for (const auto& payload : heard("settings")) texts.push_back(json::parse(payload)["message"]);
  return texts;
}

// Each report is a fetch of its own and may overtake an earlier one, so the count holds only
// once every earlier event has arrived too.
void ServiceRig::wait_for_message(const std::string& message, std::size_t count) {
  std::unique_lock lock(mutex_);
  const bool heard = changed_.wait_for(lock, 300s, [&] {
    std::size_t seen = 0;
    int expected = 0;
    for (const auto& [n, payload] : heard_["settings"]) {
      // Example: with numbers 0 and 2 heard, n = 2 meets expected 1, so nothing counts until 1
      // arrives.
      if (n != expected++) return false;
      seen += json::parse(payload)["message"] == message;
      if (seen >= count) return true;
    }
    return false;
  });
  ASSERT_TRUE(heard) << "never heard " << message;
}

PublicStateAnswer ServiceRig::set_config(Application& app, SyncConfigRequest request) {
  std::promise<PublicStateAnswer> answer;
  sync_set_config(app, runtime_, std::move(request), [&](PublicStateAnswer a) { answer.set_value(std::move(a)); });
  return answer.get_future().get();
}

SyncConfigRequest ServiceRig::account_request() const {
  return {config_.server_url, config_.email, config_.password.reveal(), config_.local_dir, config_.remote_base};
}

ConflictsAnswer ServiceRig::resolve(Application& app, const std::string& path, const std::string& resolution) {
  std::promise<ConflictsAnswer> answer;
  sync_resolve_conflict(app, runtime_, path, resolution, [&](ConflictsAnswer a) { answer.set_value(std::move(a)); });
  return answer.get_future().get();
}

void ServiceRig::wait_for_pass_end(Application& app) {
  // Taking and dropping the lock returns only once the current holder has let it go.
  std::lock_guard pass(app.state<DriveSync>()->pass_lock);
}

SyncStatus ServiceRig::status_of(Application& app) {
  DriveSync& drive = *app.state<DriveSync>();
  std::lock_guard lock(drive.status_mutex);
  return drive.status;
}

}  // namespace orvix::shell
