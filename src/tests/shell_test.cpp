// The shell as the run routine wires it (services, states, command handler), with a test
// page in place of setup's: the settings commands through the real bridge, and what the end
// of the loop writes. Each test has a session bus of its own, so that the single-instance
// service of one never hands over to another's.
#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "platform/services/key_value_store.hpp"
#include "platform/services/window_geometry.hpp"
#include "src/tests/shell_fixture.hpp"

namespace orvix::shell {
namespace {

using nlohmann::json;
using platform::Application;
using platform::WindowConfig;
using platform::WindowGeometry;
using testing::call_in_order;
using testing::local_window;
using testing::Shell;

TEST(Shell, SettingsCommandsAnswerTheLocalPage) {
  Shell shell;
  testing::PageServer server;
  shell.builder.setup([&](Application& app) {
    WindowConfig main = local_window("main");
    main.init_script = call_in_order(
        {{"get_settings", json::object()},
         {"set_settings", {{"closeToTray", false}, {"notifications", false}, {"showBadge", nullptr}}},
         {"set_settings", {{"notifications", true}, {"closeToTray", "no"}}},
         {"set_settings", json::object()},
         {"set_autostart", {{"enabled", true}}},
         {"get_settings", json::object()},
         {"set_autostart", json::object()},
         {"set_autostart", {{"enabled", false}}},
         {"desktop_ping", json::object()}},
        server);
    return testing::open(app, std::move(main));
  });
  const auto app = testing::run_until_reports(shell.builder, server, 1);
  ASSERT_TRUE(app);
  ASSERT_EQ(server.reports().size(), 1u);

  const std::string changed =
      R"({"serverUrl":null,"closeToTray":false,"startMinimized":false,"showBadge":true,"notifications":false})";
  EXPECT_EQ(server.reports()[0],
            json::array({
                R"({"autostart":false,"canRegisterMailto":true,"closeToTray":true,"notifications":true,"platform":"linux","serverUrl":null,"showBadge":true,"startMinimized":false,"version":"0.1.0"})",
                changed,
                // The first bad argument is answered and nothing changes.
                "error: invalid args `closeToTray` for command `set_settings`: expected a boolean, found a string",
                changed,
                "true",
                R"({"autostart":true,"canRegisterMailto":true,"closeToTray":false,"notifications":false,"platform":"linux","serverUrl":null,"showBadge":true,"startMinimized":false,"version":"0.1.0"})",
                "error: invalid args `enabled` for command `set_autostart`: command set_autostart missing required key enabled",
                "false",
                R"({"version":"0.1.0","platform":"linux"})",
            }));
  EXPECT_EQ(base::read_file(shell.data("settings.json")).value_or("missing"),
            "{\n  \"closeToTray\": false,\n  \"notifications\": false,\n  \"serverUrl\": null,\n"
            "  \"showBadge\": true,\n  \"startMinimized\": false\n}");
}

TEST(Shell, TheEndWritesTheLastSettingsAndTheGeometryOfAllButPopups) {
  Shell shell;
  const WindowGeometry saved_settings{1000, 700, 40, 30, 0, 0, false, true, true, false};
  const WindowGeometry saved_popup{300, 200, 5, 5, 0, 0, false, true, true, false};
  std::filesystem::create_directories(shell.config(".window-state.json").parent_path());
  ASSERT_TRUE(base::write_file_atomically(
      shell.config(".window-state.json"),
      platform::write_window_geometries({{"settings", saved_settings}, {"popup-0", saved_popup}}),
      base::FileAccess::Default));

  std::map<std::string, platform::WindowPlacement> seen;
  shell.builder.setup([&](Application& app) -> std::expected<void, std::string> {
    for (const char* label : {"main", "settings", "popup-0", "popup-1", "popup"}) {
      if (auto opened = testing::open(app, local_window(label)); !opened) return opened;
    }
    testing::once(
        [] {
          for (const char* title : {"main", "settings", "popup-0", "popup-1", "popup"}) {
            if (!testing::find_window(title)) return false;
          }
          return true;
        },
        [&] {
          for (const char* label : {"settings", "popup-0"}) {
            seen[label] = app.window(label)->placement().value_or(platform::WindowPlacement{});
          }
          // A change right before the end, with no time for the store's own delayed save.
          auto store = app.service<platform::StoreService>()->open("settings.json");
          (*store)->set("closeToTray", false);
          app.exit(0);
        });
    return {};
  });
  ASSERT_TRUE(testing::run(shell.builder));

  EXPECT_EQ(seen["settings"].inner_size, (platform::Size{1000, 700}));
  EXPECT_EQ(seen["settings"].outer_position, (platform::Position{40, 30}));
  EXPECT_EQ(seen["popup-0"].inner_size, (platform::Size{800, 600})) << "a popup is not restored";

  const auto text = base::read_file(shell.config(".window-state.json"));
  const auto written = text ? platform::parse_window_geometries(*text) : std::nullopt;
  ASSERT_TRUE(written);
  std::vector<std::string> labels;
  for (const auto& [label, geometry] : *written) labels.push_back(label);
  // A popup's entry that was in the file stays as it was; a new popup gets none.
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "popup", "popup-0", "settings"}));
  EXPECT_EQ(written->at("popup-0"), saved_popup);
  EXPECT_EQ(written->at("settings"), saved_settings);
  EXPECT_EQ(written->at("popup").width, 800u);

  EXPECT_EQ(base::read_file(shell.data("settings.json")).value_or("missing"),
            "{\n  \"closeToTray\": false\n}");
}

}  // namespace
}  // namespace orvix::shell
