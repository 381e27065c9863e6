// The shell's command dispatch through the real bridge, from a test page in the main window:
// each command's argument errors with their texts, notify as a notification service of our
// own on the test's bus receives it, the deep-link queue handed out by desktop_ready, and the
// commands that answer from the asynchronous runtime while the GUI thread goes on.
#include <gtest/gtest.h>

#include <thread>

#include "base/file_io.hpp"

#include "platform/tests/notification_service.hpp"
#include "src/deeplink/deep_links.hpp"
#include "src/state/shared_states.hpp"
#include "src/tests/shell_fixture.hpp"
#include "sync/tests/http_responder.hpp"

namespace orvix::shell {
namespace {

using nlohmann::json;
using platform::Application;

// Builds the exact text the bridge answers for an argument that fails to deserialize. For example,
// invalid("count", "set_badge", "r") gives "error: invalid args `count` for command `set_badge`:
// r".
std::string invalid(const std::string& key, const std::string& command, const std::string& reason) {
  return "error: invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// A missing key is the same invalid text, with a reason that names the command and the key again:
// "…`notify`: command notify missing required key title".
std::string missing(const std::string& key, const std::string& command) {
  return invalid(key, command, "command " + command + " missing required key " + key);
}

// One page makes every call in order and reports one array with one answer per call, so any answer
// out of place fails the single comparison below.
TEST(Commands, EachCommandAnswersItsArgumentErrorsAndNotifyItsUrlRules) {
  Shell shell;
  testing::TestNotificationService notifications;
  testing::PageServer server;
  // 200 characters is past the 120-character cut that the service-side check expects. The trailing
  // \x01 therefore falls in the part that is cut away.
  const std::string long_title(200, 'T');
  // The order matters. set_settings turns notifications and the badge off, so only the calls after
  // it see those settings. desktop_ready is called twice, and both calls answer an empty queue
  // because no link was handed in.
  const std::vector<std::pair<std::string, json>> calls = {
      {"notify", json::object()},
      {"notify", {{"title", 5}}},
      {"notify", {{"title", nullptr}}},
      {"notify", json::array({"a title"})},
      {"notify", {{"title", "t"}, {"body", false}}},
      {"notify", {{"title", "t"}, {"url", 7}}},
      {"notify", {{"title", "t"}, {"url", ""}}},
      {"notify", {{"title", "t"}, {"url", "/"}}},
      {"notify", {{"title", "t"}, {"url", "//evil.example"}}},
      {"notify", {{"title", "t"}, {"url", "mail"}}},
      {"notify", {{"title", long_title + "\x01"}, {"body", "\x01\x02\x7f"}, {"url", "/mail"}}},
      {"notify", {{"title", "Lunch"}, {"body", "At\tnoon"}, {"url", nullptr}}},
      {"set_badge", {{"count", -1}}},
      {"set_badge", {{"count", 4294967296}}},
      {"set_badge", {{"count", 1.5}}},
      {"set_badge", {{"count", "3"}}},
      {"set_badge", json::object()},
      {"set_badge", {{"count", nullptr}}},
      {"set_badge", {{"count", 0}}},
      {"probe_server", json::object()},
      {"set_server_url", {{"url", 5}}},
      {"set_autostart", {{"enabled", "yes"}}},
      {"desktop_ping", {{"ignored", true}}},
      {"desktop_ready", json::object()},
      {"desktop_ready", json::object()},
      {"register_mailto", json::object()},
      {"set_settings", {{"notifications", false}, {"showBadge", false}}},
      {"notify", {{"title", "off"}, {"url", "x"}}},
      {"notify", {{"title", "off"}}},
      {"set_badge", {{"count", 4294967295}}},
      {"desktop_ping", json::object()},
  };
  // The setup hook opens a local main window, and its init script runs the calls before the page
  // reports.
  shell.builder.setup([&](Application& app) {
    auto main = local_window("main");
    main.init_script = call_in_order(calls, server);
    return testing::open(app, std::move(main));
  });
  // Runs the application until the page server holds one report, which is the array of answers.
  const auto app = testing::run_until_reports(shell.builder, server, 1);
  ASSERT_TRUE(app);
  ASSERT_EQ(server.reports().size(), 1u);
  // The answer desktop_ping gives every time; its argument is ignored, as the call with
  // {"ignored": true} shows.
  const std::string ping = R"({"version":"0.1.0","platform":"linux"})";
  // The expected answers, in the order of the calls. The url values "", "/", "//evil.example" and
  // "mail" all give the same error, while "/mail" is accepted. For the count, 4294967296 (2^32) is
  // out of range, and 4294967295, the largest unsigned 32-bit value, is accepted later.
  EXPECT_EQ(server.reports()[0],
            json::array({
                missing("title", "notify"),
                invalid("title", "notify", "expected a string, found a number"),
                invalid("title", "notify", "expected a string, found null"),
                missing("title", "notify"),  // a record that is no object has no arguments
                invalid("body", "notify", "expected a string, found a boolean"),
                invalid("url", "notify", "expected a string, found a number"),
                "error: invalid notification url",
                "error: invalid notification url",
                "error: invalid notification url",
                "error: invalid notification url",
                "null",
                "null",
                invalid("count", "set_badge", "-1 is out of range for an unsigned 32-bit integer"),
                invalid("count", "set_badge",
                        "4294967296 is out of range for an unsigned 32-bit integer"),
                invalid("count", "set_badge",
                        "expected an unsigned 32-bit integer, found a number with a fraction"),
                invalid("count", "set_badge", "expected an unsigned 32-bit integer, found a string"),
                missing("count", "set_badge"),
                invalid("count", "set_badge", "expected an unsigned 32-bit integer, found null"),
                "null",
                missing("url", "probe_server"),
                invalid("url", "set_server_url", "expected a string, found a number"),
                invalid("enabled", "set_autostart", "expected a boolean, found a string"),
                ping,
                R"({"pending":[]})",
                R"({"pending":[]})",
                R"({"ok":true})",
                R"({"serverUrl":null,"closeToTray":true,"startMinimized":false,"showBadge":false,"notifications":false})",
                // Checked before the settings: a bad url fails also with notifications off.
                "error: invalid notification url",
                "null",
                "null",
                ping,
            }));
  // Only the two good notifications with notifications on reached the service: the title cut
  // at 120 characters, a body of control characters left out.
  EXPECT_EQ(notifications.wait_for(2),
            (std::vector<std::string>{
                "('shell_rig_tests', uint32 0, 'shell_rig_tests', '" + std::string(120, 'T') +
                    "', '', @as [], @a{sv} {}, -1)",
                "('shell_rig_tests', uint32 0, 'shell_rig_tests', 'Lunch', 'Atnoon', @as [], "
                "@a{sv} {}, -1)",
            }));
  // The last set_badge stored 4294967295 even though showBadge was false, so the count and its
  // display are separate.
  EXPECT_EQ(app->state<AppState>()->badge_count.load(), 4294967295u)
      << "the count is kept while the badge is off";
}

// Two batches of links arrive from another thread. The listener acts only on the third
// desktop:pending event, then drains the queue twice to show that each action is handed out once.
TEST(Commands, DesktopReadyHandsOutEachQueuedLinkOnceAndInOrder) {
  Shell shell;
  testing::PageServer server;
  shell.builder.setup([&](Application& app) {
    auto main = local_window("main");
    main.init_script = testing::report_function(server) + R"(
      const bridge = window.__ORVIX_BRIDGE__;
      let events = 0;
      bridge.listen('desktop:pending', async (event) => {
        events += 1;
        if (events < 3) return;
        const first = await bridge.invoke('desktop_ready', {});
        const second = await bridge.invoke('desktop_ready', {});
        report({events, payload: event.payload, first, second});
      }).then(() => report('listening'));
    )";
    return testing::open(app, std::move(main));
  });
  // The application is built rather than run until a report, since this test starts the links and
  // ends the loop itself.
  auto app = testing::build(shell.builder);
  ASSERT_TRUE(app);
  std::thread links;
  // The first report, "listening", means the page is subscribed, so the links are sent only then.
  // Any other report is the final one and ends the loop.
  server.on_report = [&](const json& report) {
    if (report == "listening") {
      // Off the GUI thread, as a later start's hand-over arrives.
      links = std::thread([&] {
        handle_deep_links(*app, {*base::parse_url("mailto:ann@example.org?subject=Hi"),
                                 *base::parse_url("https://example.org/ignored"),
                                 *base::parse_url("orvix://open/calendar")});
        handle_deep_links(*app, {*base::parse_url("orvix://open/Calendar"),
                                 *base::parse_url("orvix://open/files")});
      });
    } else {
      app->exit(0);
    }
  };
  // exit(0) from the report handler is what makes run return 0.
  EXPECT_EQ(app->run(), 0);
  links.join();
  ASSERT_EQ(server.reports().size(), 2u);
  EXPECT_EQ(server.reports()[1],
            json::parse(R"({"events":3,"payload":null,"first":{"pending":[
              {"path":"/mail","state":{"compose":{"to":"ann@example.org","subject":"Hi","body":"","cc":"","bcc":""}}},
              {"path":"/calendar"},{"path":"/files"}]},"second":{"pending":[]}})"));
}

// probe_server waits on the network on the command runtime. The three pings sent after it must
// come back first, which proves the GUI thread keeps answering meanwhile.
TEST(Commands, RuntimeCommandsAnswerFromTheRuntimeWhileTheGuiThreadGoesOn) {
  Shell shell;
  testing::PageServer server;
  // The probe's server answers only after the page has had its other answers.
  testing::HttpResponder slow([](const std::string&) {
    // Two seconds is far longer than three ping round trips, so the order in the report is fixed.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The Content-Length of 15 is the exact length of {"status":"ok"}.
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 15\r\nConnection: close\r\n\r\n"
                       R"({"status":"ok"})");
  });
  shell.builder.setup([&](Application& app) {
    auto main = local_window("main");
    main.init_script = testing::report_function(server) + R"(
      const bridge = window.__ORVIX_BRIDGE__;
      (async () => {
        const order = [];
        const probe = bridge.invoke('probe_server', {url: )" + json(slow.url()).dump() + R"(})
            .then((answer) => order.push(answer));
        for (let i = 0; i < 3; i++) order.push(await bridge.invoke('desktop_ping', {}));
        await probe;
        report(order);
      })();
    )";
    return testing::open(app, std::move(main));
  });
  ASSERT_TRUE(testing::run_until_reports(shell.builder, server, 1));
  const json ping = {{"version", "0.1.0"}, {"platform", "linux"}};
  // The probe's answer gives back the responder's own URL as normalizedOrigin.
  EXPECT_EQ(server.reports()[0],
            json::array({ping, ping, ping,
                         json::parse(R"({"ok":true,"normalizedOrigin":")" + slow.url() + R"("})")}));
}

// Three failing set_server_url calls, each for a different reason, followed by get_settings to
// show nothing changed.
TEST(Commands, SetServerUrlThatFailsLeavesTheSettingsAsTheyWere) {
  Shell shell;
  testing::PageServer server;
  // Every path answers 404, so both health checks named in the error text fail.
  testing::HttpResponder not_orvix([](const std::string&) {
    return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  shell.builder.setup([&](Application& app) {
    auto main = local_window("main");
    // A blank "  " counts as empty, ftp is refused for its scheme, and the 404 responder is
    // refused after probing.
    main.init_script = call_in_order({{"set_server_url", {{"url", "  "}}},
                                      {"set_server_url", {{"url", "ftp://example.org"}}},
                                      {"set_server_url", {{"url", not_orvix.url()}}},
                                      {"get_settings", json::object()}},
                                     server);
    return testing::open(app, std::move(main));
  });
  ASSERT_TRUE(testing::run_until_reports(shell.builder, server, 1));
  const auto results = server.reports()[0];
  ASSERT_EQ(results.size(), 4u) << results;
  EXPECT_EQ(results[0], "error: server URL is empty");
  EXPECT_EQ(results[1], "error: unsupported scheme \"ftp\" — use http(s)");
  EXPECT_EQ(results[2], "error: not a Orvix server? (/healthz answered 404 Not Found, "
                        "/api/v1/config 404 Not Found)");
  // get_settings answers JSON text, so it is parsed before serverUrl is read.
  EXPECT_EQ(json::parse(results[3].get<std::string>())["serverUrl"], nullptr);
  // Only the store's own write at the end: nothing was set.
  EXPECT_EQ(base::read_file(shell.data("settings.json")).value_or("missing"), "{}");
}

}  // namespace
}  // namespace orvix::shell
