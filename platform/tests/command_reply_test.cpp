// Every call gets exactly one reply: now or later, from the GUI thread or another one.
#include <thread>

#include <gtest/gtest.h>

#include "platform/tests/web_view_rig.hpp"

namespace orvix::platform {
namespace {

using nlohmann::json;

// Calls each command with its argument record and reports how each call settled.
std::string call_with(const json& calls, const testing::PageServer& server) {
  // Pastes the calls into the page as a JSON literal. Keys of an nlohmann object are sorted, so
  // the commands are called one after another in key order, not in the order written. Each promise
  // is turned into `{answer}` or `{error}`, so a rejection does not stop the loop, and `report`
  // runs once, after every call has settled.
  return testing::report_function(server) + "(async () => {\n"
         "  const results = {};\n"
         "  for (const [command, args] of Object.entries(" + calls.dump() + ")) {\n"
         "    results[command] = await window.__ORVIX_BRIDGE__.invoke(command, args)\n"
         "        .then((answer) => ({answer}), (error) => ({error}));\n"
         "  }\n"
         "  report(results);\n"
         "})();\n";
}

const json kAnswer = {{"text", "ünï \"quoted\" </script>\n\\"}, {"list", {1, 2.5, nullptr, true}}};
const std::string kOddText = "kann nicht: \"<b>\" \\ \n zweite Zeile";

TEST(CommandReply, EachCallSettlesOnceWithWhatTheHandlerGave) {
  testing::UserFolders folders;
  testing::PageServer server;
  // Threads started from inside the handler; they are joined after the loop ends.
  std::vector<std::thread> workers;
  ApplicationBuilder builder;
  builder.on_command([&](Application&, CommandCall& call) {
    if (call.command == "sync_now") {  // answered from another thread; later replies dropped
      workers.emplace_back([responder = call.responder] {
        responder.resolve(kAnswer);
        responder.resolve("second");
        responder.reject("third");
      });
    } else if (call.command == "notify") {
      call.responder.reject(kOddText);
    } else if (call.command == "desktop_ping") {
      // Echoes the page's argument record, so the bridge is tested on the way in as well as out.
      call.responder.resolve(call.args);
    } else if (call.command != "sync_get_state") {  // taken but never answered
      return false;
    }
    return true;
  });
  builder.setup([&](Application& a) {
    WindowConfig config;
    config.label = "main";
    config.url = WebViewUrl::local("index.html");
    // In key order the page calls about.identifier, about.name, about.version, desktop_ping,
    // events.listen, get_settings, notify, sync_get_state and sync_now last.
    config.init_script = call_with({{"sync_now", json::object()},
                                    {"notify", json::object()},
                                    {"desktop_ping", {{"a", "ä"}, {"n", 18446744073709551615ull}}},
                                    {"sync_get_state", json::object()},
                                    {"get_settings", json::object()},
                                    {"about.name", json::object()},
                                    {"about.version", json::object()},
                                    {"about.identifier", json::object()},
                                    {"events.listen", {{"event", "x"}}}},
                                   server);
    return testing::open(a, std::move(config));
  });
  // Ends after the one report that holds all nine results.
  const auto app = testing::run_until_reports(builder, server, 1);
  // Joined before any assertion can return, because destroying a `std::thread` that is still
  // joinable ends the process.
  for (auto& worker : workers) worker.join();
  ASSERT_TRUE(app);

  const json& results = server.reports()[0];
  EXPECT_EQ(results["sync_now"], json({{"answer", kAnswer}}));
  EXPECT_EQ(results["notify"], json({{"error", kOddText}}));
  // The page's numbers are doubles: 2^64 - 1 comes back as the nearest one.
  EXPECT_EQ(results["desktop_ping"], json({{"answer", {{"a", "ä"}, {"n", 18446744073709551616.0}}}}));
  EXPECT_EQ(results["sync_get_state"], json({{"error", "command sync_get_state sent no reply"}}));
  EXPECT_EQ(results["get_settings"], json({{"error", "Command get_settings not found"}}));
  // The framework's own operations answer without the handler.
  const AppIdentity& identity = app->config().identity;
  EXPECT_EQ(results["about.name"], json({{"answer", identity.product_name}}));
  EXPECT_EQ(results["about.version"], json({{"answer", identity.version}}));
  EXPECT_EQ(results["about.identifier"], json({{"answer", identity.identifier}}));
  // The argument record has `event` but no `handler` key, so the framework itself rejects the call
  // with this text.
  EXPECT_EQ(results["events.listen"],
            json({{"error", "invalid args `handler` for command `events.listen`: command "
                            "events.listen missing required key handler"}}));
}

TEST(CommandReply, AReplyAfterTheWindowIsGoneIsDropped) {
  testing::UserFolders folders;
  testing::PageServer server;
  std::optional<Responder> kept;
  std::thread worker;
  ApplicationBuilder builder;
  builder.on_command([&](Application& app, CommandCall& call) {
    // A copy kept past the handler, so the reply can be sent after the window is gone.
    kept = call.responder;
    // The window goes first, then the reply comes from another thread, then the loop ends.
    EXPECT_TRUE(app.window("main")->destroy());
    worker = std::thread([&] {
      kept->resolve("late");
      kept.reset();
      app.exit(0);
    });
    return true;
  });
  builder.setup([&](Application& a) -> std::expected<void, std::string> {
    WindowConfig keeps_running;
    keeps_running.label = "settings";
    keeps_running.url = WebViewUrl::local("index.html#settings");
    // A second window that is never closed; the loop is ended by the worker's `exit` call, not by
    // the windows.
    if (auto opened = testing::open(a, std::move(keeps_running)); !opened) return opened;
    WindowConfig config;
    config.label = "main";
    config.url = WebViewUrl::local("index.html");
    config.init_script = call_with({{"sync_now", json::object()}}, server);
    return testing::open(a, std::move(config));
  });
  // Converted to a bool first, so the worker is joined whatever `run` returned.
  const bool ran = testing::run(builder) != nullptr;
  if (worker.joinable()) worker.join();
  ASSERT_TRUE(ran);
  // No report means that the destroyed page's promise never settled with "late".
  EXPECT_TRUE(server.reports().empty());
}

TEST(CommandReply, AReplyAfterItsPageHasMovedOnReachesNoOtherPage) {
  testing::UserFolders folders;
  testing::PageServer server;
  std::optional<Responder> first_call;
  std::thread worker;
  ApplicationBuilder builder;
  builder.on_command([&](Application&, CommandCall& call) {
    if (call.command == "sync_now") {
      // Kept unanswered; the handler still returns true, so the call counts as taken.
      first_call = call.responder;
    } else if (call.command == "get_settings") {
      // The second page waits for its own answer while the first page's comes.
      worker = std::thread([&, own = call.responder] {
        first_call->resolve("late");
        first_call.reset();
        own.resolve("own");
      });
    } else {
      // `desktop_ping` gets null, which makes the first page navigate to `?second`.
      call.responder.resolve(nullptr);
    }
    return true;
  });
  builder.setup([&](Application& a) {
    WindowConfig config;
    config.label = "main";
    config.url = WebViewUrl::local("index.html");
    // The first page leaves a call unanswered and moves on; the second calls and reports.
    config.init_script = testing::report_function(server) + R"(
      const bridge = window.__ORVIX_BRIDGE__;
      if (location.search === '') {
        bridge.invoke('sync_now').then((answer) => report({who: 'first', answer}));
        bridge.invoke('desktop_ping').then(() => { location.search = '?second'; });
      } else {
        bridge.invoke('get_settings').then((answer) => report({who: 'second', answer}));
      })";
    return testing::open(a, std::move(config));
  });
  const auto app = testing::run_until_reports(builder, server, 1);
  if (worker.joinable()) worker.join();
  ASSERT_TRUE(app);
  // Only the second page reports, and with its own answer, so "late" did not reach it.
  EXPECT_EQ(server.reports(), (std::vector<json>{{{"who", "second"}, {"answer", "own"}}}));
}

}  // namespace
}  // namespace orvix::platform
