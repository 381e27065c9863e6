// Setting or clearing the server restarts the application onto the new settings, with the same
// command line and under the same name; Quit and a restart end the process without waiting
// for a sync pass. The process that ends is this test program in a stage of its own (the real
// run routine with a setup of the test's: a test page that calls the command, or the shell's
// own setup and a drive sync that is ended during its pass); a restart starts this program
// again, which then runs the run routine as the real program would.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <thread>

#include "base/file_io.hpp"
#include "platform/services/desktop_paths.hpp"
#include "platform/services/single_instance.hpp"
#include "platform/tests/web_view_rig.hpp"
#include "platform/webview/generated_config.hpp"
#include "platform/webview/process.hpp"
#include "platform/services/key_value_store.hpp"
#include "src/commands/server_address.hpp"
#include "src/drivesync/conflict_resolution.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/shell/run.hpp"
#include "src/state/shared_states.hpp"
#include "src/shell/setup.hpp"
#include "src/desktop/tray.hpp"
#include "src/tests/desktop_session.hpp"
#include "src/tests/link_server.hpp"
#include "sync/tests/pass_fixture.hpp"

namespace orvix::testing {
namespace {

using nlohmann::json;

const std::string kAppId = platform::embedded_identity().identifier;
const std::string kBusName = platform::SingleInstance::bus_name(kAppId);
constexpr const char* kStage = "ORVIX_TEST_RESTART_STAGE";  // "shell" or "sync", then "program"
// The page's command and args; for a sync stage, how it ends.
constexpr const char* kCall = "ORVIX_TEST_RESTART_CALL";

// The first stage: the command from a local page; the restart it asks for starts the second.
// At its end it tells on standard error what the page heard back.
[[noreturn]] void run_shell_stage(const json& call) {
  setenv(kStage, "program", 1);
  platform::AsyncRuntime runtime;
  platform::ApplicationBuilder builder;
  shell::configure_builder(builder, runtime, platform::read_command_line());
  builder.setup([&](platform::Application& app) -> std::expected<void, std::string> {
    platform::WindowConfig main;
    main.label = "main";
    main.title = "stage";
    main.url = platform::WebViewUrl::local("index.html");
    main.init_script = "window.heard = 'nothing';\n"
                       "window.__ORVIX_BRIDGE__.invoke(" + call[0].dump() + ", " + call[1].dump() +
                       ").then(() => { window.heard = 'an answer'; },"
                       " (error) => { window.heard = 'rejected: ' + error; });";
    auto window = app.create_window(std::move(main));
    if (!window) return std::unexpected(window.error());
    return {};
  });
  auto app = builder.build(platform::build_generated_context(platform::embedded_asset_table()));
  if (!app) platform::end_process(2);
  const int code = (*app)->run().value_or(3);
  // A reply would have reached the page before what is asked of it now.
  std::fprintf(stderr, "the page heard: %s\n",
               testing::page_value(testing::web_view("stage"), "window.heard").dump().c_str());
  platform::end_process(code);
}

// Once the pass sends its file, resolutions queue up behind it; then the program is ended as
// the tray's "Quit" ends it, or restarted as clear_server restarts it.
void end_behind_a_pass(platform::Application& app, const std::string& end) {
  shell::DriveSync& drive = *app.state<shell::DriveSync>();
  // Only waits for the pass to get there; how long that takes is no concern here.
  for (;;) {
    {
      std::lock_guard lock(drive.status_mutex);
      if (drive.status.message == "Applying 1 change(s)\u2026") break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  platform::AsyncRuntime& runtime = app.state<shell::CommandRuntime>()->runtime;
  for (int i = 0; i < 6; ++i) shell::sync_resolve_conflict(app, runtime, "big.bin", "both", [](shell::ConflictsAnswer) {});
  app.post([&app, end] {
    if (end == "quit") return shell::on_tray_menu_event(app, "quit");
    if (auto cleared = shell::clear_server(app, *app.service<platform::StoreService>()); !cleared) {
      std::fprintf(stderr, "%s\n", cleared.error().c_str());
    }
  });
}

// The first stage of an end during a pass: the shell's own setup and drive sync.
[[noreturn]] void run_sync_stage(const std::string& end) {
  setenv(kStage, "program", 1);
  shell::run([end](platform::Application& app) -> std::expected<void, std::string> {
    if (auto done = shell::setup(app); !done) return done;
    std::thread([&app, end] { end_behind_a_pass(app, end); }).detach();
    return {};
  });
}

// Setting or clearing the server ends the page with the process: it hears nothing back.
void expect_no_reply(Program& first) {
  EXPECT_NE(first.errors().find("the page heard: \"nothing\"\n"), std::string::npos) << first.errors();
}

TEST(Restart, DISABLED_Stage) {
  const char* stage = std::getenv(kStage);
  ASSERT_TRUE(stage);
  if (std::string(stage) == "program") shell::run();
  if (std::string(stage) == "sync") run_sync_stage(std::getenv(kCall));
  run_shell_stage(json::parse(std::getenv(kCall)));
}

// What process lists and pgrep -x match a process by: its short name and its first argument.
struct ProcessName {
  std::string comm;
  std::string argv0;
  bool operator==(const ProcessName&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ProcessName& name) {
  return out << name.comm << " (" << name.argv0 << ")";
}

// The name the first stage is started under, the kernel's short name cut at 15 bytes.
ProcessName stage_name() {
  const std::filesystem::path program = *platform::current_executable();
  return {program.filename().string().substr(0, 15), program.string()};
}

ProcessName name_of(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string comm = base::read_file(proc + "/comm").value_or("");
  if (comm.ends_with('\n')) comm.pop_back();
  const std::string cmdline = base::read_file(proc + "/cmdline").value_or("");
  return {comm, cmdline.substr(0, cmdline.find('\0'))};
}

struct RestartSession {
  PrivateBus bus;
  PrivateDisplay display;
  ProgramHome home;
  LinkServer server;

  std::filesystem::path settings_file() const { return home.data() / kAppId / "settings.json"; }
  void store(const json& settings) {
    std::filesystem::create_directories(settings_file().parent_path());
    ASSERT_TRUE(base::write_file_atomically(settings_file(), settings.dump(), base::FileAccess::Default));
  }
  // A first stage with the page's call; the program's own arguments after the test's.
  std::unique_ptr<Program> start(const json& call, std::vector<std::string> args) {
    return start_stage("shell", call.dump(), std::move(args));
  }
  std::unique_ptr<Program> start_stage(const char* stage, const std::string& call, std::vector<std::string> args) {
    setenv(kStage, stage, 1);
    setenv(kCall, call.c_str(), 1);
    Program::Options options;
    options.executable = stage_name().argv0;
    options.args = {"--gtest_filter=Restart.DISABLED_Stage", "--gtest_also_run_disabled_tests"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return std::make_unique<Program>(home, bus, &display, std::move(options));
  }
  // The restarted process, once it owns the single-instance name in place of the first.
  std::optional<pid_t> restarted(pid_t first) {
    std::optional<pid_t> owner;
    eventually([&] {
      owner = bus.owner_pid(kBusName);
      return owner && *owner != first;
    });
    return owner && *owner != first ? owner : std::nullopt;
  }
  static void end(pid_t pid) {
    kill(pid, SIGTERM);
    eventually([&] { return kill(pid, 0) != 0; });
  }
};

TEST(Restart, SetServerUrlRestartsOntoTheProbedOriginAndStaysHiddenWithMinimized) {
  RestartSession session;
  for (const bool minimized : {true, false}) {
    SCOPED_TRACE(minimized ? "--minimized" : "shown");
    session.store({{"serverUrl", nullptr}, {"startMinimized", false}});
    const std::size_t seen = session.server.reports().size();
    const std::size_t maps = session.display.maps();
    auto first = session.start({"set_server_url", {{"url", " " + session.server.origin() + "/x "}}},
                               minimized ? std::vector<std::string>{"--minimized"}
                                         : std::vector<std::string>{});
    EXPECT_EQ(first->wait(), 0) << first->errors();
    expect_no_reply(*first);
    const auto second = session.restarted(first->pid());
    ASSERT_TRUE(second) << first->errors();
    EXPECT_EQ(name_of(*second), stage_name()) << "the restarted process goes by another name";
    // The new process's main window shows the server's page, which reports from there.
    EXPECT_EQ(session.server.report_after(seen),
              (json{{"why", "load"}, {"answer", {{"pending", json::array()}}}}));
    EXPECT_EQ(json::parse(base::read_file(session.settings_file()).value_or("{}"))["serverUrl"],
              session.server.origin());
    session.end(*second);
    // The first stage's own window is one; the restarted main window shows only when not hidden.
    EXPECT_EQ(session.display.maps() - maps, minimized ? 1u : 2u);
  }
}

TEST(Restart, ClearServerRestartsOntoTheSetupPage) {
  RestartSession session;
  session.store({{"serverUrl", session.server.origin()}, {"closeToTray", false}});
  auto first = session.start({"clear_server", json::object()}, {"--minimized"});
  EXPECT_EQ(first->wait(), 0) << first->errors();
  expect_no_reply(*first);
  const auto second = session.restarted(first->pid());
  ASSERT_TRUE(second) << first->errors();
  EXPECT_EQ(name_of(*second), stage_name()) << "the restarted process goes by another name";
  const auto settings = json::parse(base::read_file(session.settings_file()).value_or("{}"));
  EXPECT_TRUE(settings["serverUrl"].is_null()) << settings;
  EXPECT_EQ(settings["closeToTray"], false) << "nothing else changes";
  session.end(*second);
  EXPECT_TRUE(session.server.reports().empty()) << "the server's page was shown after clearing";
  EXPECT_EQ(session.display.maps(), 1u) << "the restarted main window was shown";
}

// A drive sync of the test's own, with its uploads throttled so that a pass over its file of
// 1 MiB lasts a few seconds. The session's bus has no secret service, so the configuration
// carries its password in the file, as an older one may.
struct SyncedHome {
  const ProgramHome& home;
  const std::string remote_base = "restart-" + std::to_string(::getpid());
  const std::string content = std::string(1 << 20, 'b');

  explicit SyncedHome(const ProgramHome& program_home) : home(program_home) {
    const std::filesystem::path folder = home.path() / "Sync";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "big.bin", std::ios::binary) << content;
    const nlohmann::ordered_json config{{"serverUrl", sync::env("ORVIX_TEST_DAV_URL")},
                                        {"email", sync::env("ORVIX_TEST_DAV_USER")},
                                        {"password", sync::env("ORVIX_TEST_DAV_PASSWORD")},
                                        {"localDir", folder.string()},
                                        {"remoteBase", remote_base},
                                        {"uploadLimitBps", 256 * 1024}};
    std::filesystem::create_directories(home.config() / "orvix-sync");
    std::ofstream(home.config() / "orvix-sync/config.json") << config.dump();
  }
  ~SyncedHome() {
    auto root = client("");
    (void)sync::dav_delete(root, remote_base);
  }

  sync::WebDavClient client(const std::string& base) const {
    return sync::new_webdav_client(sync::env("ORVIX_TEST_DAV_URL"), sync::env("ORVIX_TEST_DAV_USER"),
                                   sync::env("ORVIX_TEST_DAV_PASSWORD"), base);
  }
  // Whether the server holds the whole file, as the pass would leave it once done.
  bool uploaded() const {
    const std::filesystem::path scratch = home.path() / "scratch";
    auto remote = client(remote_base);
    return sync::dav_get(remote, "big.bin", scratch) && base::read_file(scratch).value_or("") == content;
  }
};

// Quit and a restart end the process once its exit notices are done, without waiting for the
// pass or the resolutions queued behind it: both are cut off, as they safely may be.
TEST(Restart, QuitAndARestartDoNotWaitForThePassOrTheResolutionsBehindIt) {
  ASSERT_FALSE(sync::env("ORVIX_TEST_DAV_URL").empty()) << "run inside scripts/rig/run-in-rig";
  for (const std::string end : {"quit", "clear_server"}) {
    SCOPED_TRACE(end);
    RestartSession session;
    session.store({{"serverUrl", nullptr}});
    const SyncedHome synced(session.home);
    auto first = session.start_stage("sync", end, {});
    EXPECT_EQ(first->wait(), 0) << first->errors();
    EXPECT_FALSE(synced.uploaded()) << "the process waited for its pass";
    EXPECT_TRUE(std::filesystem::exists(session.home.config() / kAppId / ".window-state.json"));
    EXPECT_TRUE(base::read_file(session.settings_file()).has_value());
    if (end == "clear_server") {
      const auto second = session.restarted(first->pid());
      ASSERT_TRUE(second) << first->errors();
      session.end(*second);
    }
  }
}

}  // namespace
}  // namespace orvix::testing
