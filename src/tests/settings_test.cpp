// The settings record against a real "settings.json" in a throw-away home folder: how a file
// reads, what a save writes, and the answers of the three settings commands.
#include <gtest/gtest.h>

#include "platform/tests/temp_home.hpp"
#include "src/commands/settings.hpp"
#include "src/commands/settings_commands.hpp"

namespace orvix::shell {
namespace {

using orvix::testing::read_file;
using orvix::testing::write_text;

// Folder name under the temporary home's data folder; file() joins it with "settings.json".
constexpr const char* app_id = "org.orvix.test";

// One process's worth of the store: a fresh one reads the file again.
struct Fixture {
  // Declared first, so the home folder exists before the runtime and stores are built and outlives
  // them when the fixture is destroyed.
  orvix::testing::TempHome home;
  // The manual clock is never advanced in these tests.
  platform::AsyncRuntime runtime{{.workers = 1, .blocking = 1, .manual_clock = true}};
  platform::StoreService stores{runtime, app_id};
  // The first argument names the entry file: SetAutostartAnswersTheStateReadBack checks
  // ".config/autostart/Orvix Desktop.desktop".
  platform::Autostart autostart{"Orvix Desktop", "/usr/bin/orvix-desktop", {"--minimized"}};

  std::filesystem::path file() const { return home.data() / app_id / "settings.json"; }
};

// Arguments follow Settings' member order: server, closeToTray, startMinimized, showBadge,
// notifications.
Settings make(std::optional<std::string> server, bool close, bool minimized, bool badge, bool notify) {
  return {std::move(server), close, minimized, badge, notify};
}

TEST(Settings, FileReadsWithEveryUnusableValueAsItsDefault) {
  const Settings defaults;
  struct Case {
    std::optional<std::string> file;
    Settings expected;
    std::string diagnostic;
  } cases[] = {
      {std::nullopt, defaults, ""},
      {"{}", defaults, ""},
      {"[1, 2]", defaults, ""},
      {"not json", defaults, ""},
      {R"({"closeToTray": false, "startMinimized": true, "showBadge": false, "notifications": false})",
       make(std::nullopt, false, true, false, false), ""},
      {R"({"closeToTray": "no", "showBadge": 0, "startMinimized": null, "notifications": {}})", defaults, ""},
      {R"({"serverUrl": "https://mail.example.org:8443"})", make("https://mail.example.org:8443", true, false, true, true), ""},
      {R"({"serverUrl": "  Mail.Example.ORG/app/inbox?x=1 "})", make("https://mail.example.org", true, false, true, true), ""},
      // A key beside them that no double can hold takes nothing from the others.
      {R"({"big": 1e400, "serverUrl": "https://example.org", "closeToTray": false, "id": 123456789012345678901234567890})",
       make("https://example.org", false, false, true, true), ""},
      {R"({"closeToTray": 1e400, "showBadge": false})", make(std::nullopt, true, false, false, true), ""},
      {R"({"serverUrl": 42})", defaults, ""},
      {R"({"serverUrl": null})", defaults, ""},
      {R"({"serverUrl": ""})", defaults, "ignoring invalid stored serverUrl : server URL is empty\n"},
      {R"({"serverUrl": "ftp://files.example.org"})", defaults,
       "ignoring invalid stored serverUrl ftp://files.example.org: unsupported scheme \"ftp\" — use http(s)\n"},
  };
  // A new Fixture per case, so no file or loaded store carries over from an earlier case.
  for (const auto& c : cases) {
    Fixture f;
    if (c.file) write_text(f.file(), *c.file);
    ::testing::internal::CaptureStderr();
    // Stderr is captured only around the load, so the diagnostic compared below comes from
    // load_settings alone.
    EXPECT_EQ(load_settings(f.stores), c.expected) << c.file.value_or("no file");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.diagnostic) << c.file.value_or("no file");
    if (c.file) {
      EXPECT_EQ(read_file(f.file()), *c.file) << "loading never rewrites the file";
    }
  }
}

// The save replaces the five known keys, including the unusable "showBadge": "yes". It leaves
// windowTheme byte for byte, 1e400 and all. The output has keys sorted and indented by two spaces,
// with no trailing newline.
TEST(Settings, SaveWritesTheFiveKeysAndKeepsTheOthers) {
  Fixture f;
  write_text(f.file(), R"({"showBadge": "yes", "windowTheme": {"dark": true, "scale": 1e400}})");
  ASSERT_TRUE(save_settings(f.stores, make("https://example.org", false, true, true, false)));
  EXPECT_EQ(read_file(f.file()),
            "{\n"
            "  \"closeToTray\": false,\n"
            "  \"notifications\": false,\n"
            "  \"serverUrl\": \"https://example.org\",\n"
            "  \"showBadge\": true,\n"
            "  \"startMinimized\": true,\n"
            "  \"windowTheme\": {\"dark\": true, \"scale\": 1e400}\n"
            "}");
  // A Settings with no server still writes the key, as null, rather than leaving it out.
  ASSERT_TRUE(save_settings(f.stores, Settings{}));
  EXPECT_NE(read_file(f.file()).find("\n  \"serverUrl\": null,\n"), std::string::npos);
}

// A plain file where the app's folder should be makes the write fail, and the error text comes
// from the system's "Not a directory".
TEST(Settings, AFailedSaveIsAnsweredAndItsValuesStayForThisProcess) {
  Fixture f;
  write_text(f.home.data() / app_id, "a file where the folder belongs");
  std::vector<std::uint32_t> refreshed;
  // The unread count given is 5, yet the refresh receives 0 because the badge is being switched
  // off.
  auto saved = apply_settings(f.stores, {.closeToTray = false, .showBadge = false}, 5,
                              [&](std::uint32_t count) { refreshed.push_back(count); });
  ASSERT_FALSE(saved);
  EXPECT_EQ(refreshed, std::vector<std::uint32_t>{0}) << "the badge refresh stays";
  EXPECT_EQ(saved.error(), "Not a directory");
  // Loading through the same stores still sees closeToTray false, so the failed write did not undo
  // the change in this process.
  EXPECT_FALSE(load_settings(f.stores).closeToTray);
}

// The answer is the stored settings plus autostart, canRegisterMailto, platform and version. The
// dump sorts keys, unknown file keys such as "extra" are left out, and "example.org" is answered
// in its normalized form.
TEST(SettingsCommands, GetSettingsAnswersTheSettingsWithTheProgramsFacts) {
  struct Case {
    std::optional<std::string> file;
    bool autostart;
    std::string answer;
  } cases[] = {
      {std::nullopt, false,
       R"({"autostart":false,"canRegisterMailto":true,"closeToTray":true,"notifications":true,)"
       R"("platform":"linux","serverUrl":null,"showBadge":true,"startMinimized":false,"version":"0.1.0"})"},
      {R"({"serverUrl": "example.org", "closeToTray": false, "startMinimized": true, "extra": 1})", true,
       R"({"autostart":true,"canRegisterMailto":true,"closeToTray":false,"notifications":true,)"
       R"("platform":"linux","serverUrl":"https://example.org","showBadge":true,"startMinimized":true,)"
       R"("version":"0.1.0"})"},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.file) write_text(f.file(), *c.file);
    if (c.autostart) {
      // Enabling needs the ".config" parent to exist; only the autostart folder inside it is
      // created.
      std::filesystem::create_directories(f.home.home() / ".config");
      ASSERT_TRUE(f.autostart.enable());
    }
    EXPECT_EQ(get_settings(f.stores, f.autostart, "0.1.0").to_json().dump(), c.answer);
  }
}

// reply_settings keeps its own key order, while the file is parsed and dumped so that only its
// content is compared. A non-object file is replaced by an object, and unknown keys such as
// "custom" survive.
TEST(SettingsCommands, SetSettingsChangesWhatIsGivenAndRewritesTheFile) {
  struct Case {
    std::optional<std::string> file;
    SettingsChanges changes;
    std::string answer;
    std::string file_after;  // as a compact object
  } cases[] = {
      {std::nullopt, {},
       R"({"serverUrl":null,"closeToTray":true,"startMinimized":false,"showBadge":true,"notifications":true})",
       R"({"closeToTray":true,"notifications":true,"serverUrl":null,"showBadge":true,"startMinimized":false})"},
      {"[\"not an object\"]", {.startMinimized = true},
       R"({"serverUrl":null,"closeToTray":true,"startMinimized":true,"showBadge":true,"notifications":true})",
       R"({"closeToTray":true,"notifications":true,"serverUrl":null,"showBadge":true,"startMinimized":true})"},
      {R"({"serverUrl": "Example.org/x", "showBadge": false, "custom": [1]})",
       {.closeToTray = false, .showBadge = true, .notifications = false},
       R"({"serverUrl":"https://example.org","closeToTray":false,"startMinimized":false,"showBadge":true,"notifications":false})",
       R"({"closeToTray":false,"custom":[1],"notifications":false,"serverUrl":"https://example.org",)"
       R"("showBadge":true,"startMinimized":false})"},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.file) write_text(f.file(), *c.file);
    auto applied = apply_settings(f.stores, c.changes, 0, [](std::uint32_t) {});
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(reply_settings(*applied).dump(), c.answer);
    EXPECT_EQ(nlohmann::json::parse(read_file(f.file())).dump(), c.file_after);
  }
}

// A refresh happens only when showBadge is given. Switching on sends the unread count only if it
// was off; switching off always sends 0.
TEST(SettingsCommands, SwitchingTheBadgeRefreshesItWithTheUnreadCountOrNone) {
  struct Case {
    bool stored;
    std::optional<bool> given;
    std::vector<std::uint32_t> refreshed;
  } cases[] = {
      {true, true, {}},     // already shown: no refresh
      {false, true, {7}},   // switched on: the unread count
      {true, false, {0}},   // switched off: the plain icon
      {false, false, {0}},  // off again: the plain icon all the same
      {false, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Only showBadge is stored, so the other settings load as defaults.
    write_text(f.file(), std::string(R"({"showBadge": )") + (c.stored ? "true}" : "false}"));
    std::vector<std::uint32_t> refreshed;
    auto applied = apply_settings(f.stores, {.showBadge = c.given}, 7,
                                  [&](std::uint32_t count) { refreshed.push_back(count); });
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(refreshed, c.refreshed) << c.stored << " given " << c.given.value_or(false);
  }
}

// Each answer is the state read back after the change, not the requested value.
TEST(SettingsCommands, SetAutostartAnswersTheStateReadBack) {
  using Answer = std::expected<bool, std::string>;
  Fixture f;
  EXPECT_EQ(set_autostart(f.autostart, false), Answer(false)) << "a missing entry is no error";
  // Without ".config" the enable fails with the system's "No such file or directory" text, and the
  // next line checks that nothing was created.
  EXPECT_EQ(set_autostart(f.autostart, true), Answer(std::unexpect, "No such file or directory"))
      << "only the autostart folder itself is created, not its parent";
  EXPECT_FALSE(std::filesystem::exists(f.home.home() / ".config"));

  std::filesystem::create_directories(f.home.home() / ".config");
  EXPECT_EQ(set_autostart(f.autostart, true), Answer(true));
  // A second enable over an existing entry still succeeds.
  EXPECT_EQ(set_autostart(f.autostart, true), Answer(true)) << "an enabled entry is rewritten";
  EXPECT_EQ(set_autostart(f.autostart, false), Answer(false));
  EXPECT_FALSE(std::filesystem::exists(f.home.home() / ".config/autostart/Orvix Desktop.desktop"));
}

}  // namespace
}  // namespace orvix::shell
