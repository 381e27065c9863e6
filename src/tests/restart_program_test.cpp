// Setting or clearing the server restarts the application onto the new settings, with the same
// command line. The process that restarts is this test program in a stage of its own (the
// shell as the run routine wires it, with a test page that calls the command); the restart
// starts this program again, which then runs the real run routine as the real program would.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "base/file_io.hpp"
#include "platform/services/desktop_paths.hpp"
#include "platform/services/single_instance.hpp"
#include "platform/tests/web_view_rig.hpp"
#include "platform/webview/generated_config.hpp"
#include "platform/webview/process.hpp"
#include "src/lib/run.hpp"
#include "src/tests/desktop_session.hpp"
#include "src/tests/link_server.hpp"

namespace orvix::testing {
namespace {

using nlohmann::json;

const std::string kAppId = platform::embedded_identity().identifier;
const std::string kBusName = platform::SingleInstance::bus_name(kAppId);
constexpr const char* kStage = "ORVIX_TEST_RESTART_STAGE";      // "shell", then "program"
constexpr const char* kCall = "ORVIX_TEST_RESTART_CALL";        // the page's command and args

// The first stage: the command from a local page; the restart it asks for starts the second.
// At its end it tells on standard error what the page heard back.
int run_shell_stage(const json& call) {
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
  if (!app) return 2;
  const int code = (*app)->run().value_or(3);
  // A reply would have reached the page before what is asked of it now.
  std::fprintf(stderr, "the page heard: %s\n",
               testing::page_value(testing::web_view("stage"), "window.heard").dump().c_str());
  return code;
}

// Setting or clearing the server ends the page with the process: it hears nothing back.
void expect_no_reply(Program& first) {
  EXPECT_NE(first.errors().find("the page heard: \"nothing\"\n"), std::string::npos) << first.errors();
}

TEST(Restart, DISABLED_Stage) {
  const char* stage = std::getenv(kStage);
  ASSERT_TRUE(stage);
  if (std::string(stage) == "program") shell::run();
  std::exit(run_shell_stage(json::parse(std::getenv(kCall))));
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
  // The first stage with the page's call; the program's own arguments after the test's.
  std::unique_ptr<Program> start(const json& call, std::vector<std::string> args) {
    setenv(kStage, "shell", 1);
    setenv(kCall, call.dump().c_str(), 1);
    Program::Options options;
    options.executable = platform::current_executable()->string();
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
  const auto settings = json::parse(base::read_file(session.settings_file()).value_or("{}"));
  EXPECT_TRUE(settings["serverUrl"].is_null()) << settings;
  EXPECT_EQ(settings["closeToTray"], false) << "nothing else changes";
  session.end(*second);
  EXPECT_TRUE(session.server.reports().empty()) << "the server's page was shown after clearing";
  EXPECT_EQ(session.display.maps(), 1u) << "the restarted main window was shown";
}

}  // namespace
}  // namespace orvix::testing
