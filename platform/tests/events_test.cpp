// Events reach the listeners of the pages in the windows they are sent to, and no others.
#include <gtest/gtest.h>

#include "platform/tests/web_view_rig.hpp"

namespace orvix::platform {
namespace {

using nlohmann::json;

// Listens to "test:ping" (and to a second listener that it stops at once), then says it is
// listening; on "test:done" it reports what it heard.
std::string listener_page(const std::string& who, const testing::PageServer& server) {
  return testing::report_function(server) + "(async () => {\n"
         "  const bridge = window.__ORVIX_BRIDGE__;\n"
         "  const heard = [];\n"
         "  await bridge.listen('test:ping', (e) => heard.push(e));\n"
         "  const stop = await bridge.listen('test:ping', () => heard.push('stopped listener'));\n"
         "  await stop();\n"
         "  await bridge.listen('test:done', () => report({who: " + json(who).dump() + ", heard}));\n"
         "  report({who: " + json(who).dump() + ", listening: true});\n"
         "})();\n";
}

TEST(Events, ReachOnlyTheWindowsTheyAreSentTo) {
  testing::UserFolders folders;
  testing::PageServer server;
  const json odd = {{"text", "ünï \"q\" </script>\n"}};
  Application* app = nullptr;
  ApplicationBuilder builder;
  builder.setup([&](Application& a) -> std::expected<void, std::string> {
    app = &a;
    for (const char* label : {"main", "settings"}) {
      WindowConfig config;
      config.label = label;
      // A window built hidden still runs its page and hears its events.
      config.visible = std::string(label) == "main";
      config.url = WebViewUrl::local("index.html");
      config.init_script = listener_page(label, server);
      if (auto opened = testing::open(a, std::move(config)); !opened) return opened;
    }
    return {};
  });
  int listening = 0;
  int done = 0;
  server.on_report = [&](const json& report) {
    if (report.contains("listening") && ++listening == 2) {
      app->emit_to("settings", "test:ping", 1);
      app->emit_to("main", "test:ping", 2);
      app->emit_to("nobody", "test:ping", 3);
      app->emit("test:ping", odd);
      app->emit("test:done", nullptr);
    }
    if (report.contains("heard") && ++done == 2) app->exit(0);
  };
  ASSERT_TRUE(testing::run(builder));

  std::map<std::string, std::vector<json>> payloads;
  for (const json& report : server.reports()) {
    if (!report.contains("heard")) continue;
    for (const json& event : report["heard"]) {
      ASSERT_TRUE(event.is_object()) << event;
      EXPECT_EQ(event["event"], "test:ping");
      EXPECT_TRUE(event["id"].is_number_unsigned()) << event;
      payloads[report["who"]].push_back(event["payload"]);
    }
  }
  EXPECT_EQ(payloads["settings"], (std::vector<json>{1, odd}));
  EXPECT_EQ(payloads["main"], (std::vector<json>{2, odd}));
}

}  // namespace
}  // namespace orvix::platform
