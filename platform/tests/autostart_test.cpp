// The login autostart entry, byte for byte, in a throw-away home folder.
#include "platform/services/autostart.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/tests/user_set_file.hpp"
#include "platform/services/desktop_paths.hpp"
#include "platform/tests/temp_home.hpp"

namespace orvix::platform {
namespace {

using orvix::testing::read_file;
using Enabled = std::expected<bool, std::string>;

// Builds the whole entry the tests expect, with only the Exec value varying. The keys come in a
// fixed order, each line ends in a newline except the last, and no newline follows the final key,
// so the comparison fails on any byte added, dropped or moved.
std::string entry_with_exec(const std::string& exec) {
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Orvix Desktop\n"
         "Comment=Orvix Desktopstartup script\nExec=" + exec +
         "\nStartupNotify=false\nTerminal=false";
}

TEST(Autostart, EntryIsWrittenByteForByte) {
  orvix::testing::TempHome home;
  std::filesystem::create_directories(home.home() / ".config");
  // The expected path below sits under the home folder's .config, not under this folder, so a pass
  // shows that the entry's place does not follow XDG_CONFIG_HOME.
  setenv("XDG_CONFIG_HOME", (home.root() / "elsewhere").c_str(), 1);  // not consulted
  Autostart autostart("Orvix Desktop", "/opt/orvix/orvix-desktop", {"--minimized"});
  // With no entry file yet, is_enabled yields the value false rather than an error.
  EXPECT_EQ(autostart.is_enabled(), Enabled(false));
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(read_file(home.home() / ".config/autostart/Orvix Desktop.desktop"),
            entry_with_exec("/opt/orvix/orvix-desktop --minimized"));
  EXPECT_EQ(autostart.is_enabled(), Enabled(true));
}

// An entry the user made private or moved elsewhere behind a link stays so when rewritten.
TEST(Autostart, ARewriteKeepsWhatTheUserSetOnTheEntry) {
  // Each user setting gets a fresh temporary home, so the file left by one case cannot affect the
  // next. SCOPED_TRACE names the setting in any failure.
  for (const auto set : orvix::testing::kEveryUserSetting) {
    SCOPED_TRACE(orvix::testing::describe(set));
    orvix::testing::TempHome home;
    const orvix::testing::UserSetFile entry(home.home() / ".config/autostart/Orvix Desktop.desktop",
                                            set, "[Desktop Entry]\nExec=old");
    Autostart autostart("Orvix Desktop", "/opt/orvix/orvix-desktop", {"--minimized"});
    ASSERT_TRUE(autostart.enable());
    // The content is read through content_path() and not the entry path, so a setting that puts
    // the real file behind a link is checked where the bytes actually land.
    EXPECT_EQ(read_file(entry.content_path()), entry_with_exec("/opt/orvix/orvix-desktop --minimized"));
    entry.expect_kept(orvix::testing::new_file_mode());
    EXPECT_EQ(autostart.is_enabled(), Enabled(true));
  }
}

// A path that the desktop would split, or that would add lines to the entry, is quoted and
// escaped as desktop entries require; an ordinary one is written as it is.
TEST(Autostart, AnUnusualProgramPathCannotChangeWhatTheEntryRuns) {
  const struct {
    std::string path;
    std::string exec;
  } cases[] = {
      {"/home/zoë/Apps/Orvix-0.1.0.AppImage", "/home/zoë/Apps/Orvix-0.1.0.AppImage --minimized"},
      {"/home/z/My Apps/orvix", R"("/home/z/My Apps/orvix" --minimized)"},
      {"/opt/50%/orvix", "/opt/50%%/orvix --minimized"},
      {"/opt/a$b/\"q\"/back\\slash", R"("/opt/a\\$b/\\"q\\"/back\\\\slash" --minimized)"},
      {"/tmp/x\nExec=/bin/evil", R"("/tmp/x\nExec=/bin/evil" --minimized)"},
  };
  for (const auto& c : cases) {
    orvix::testing::TempHome home;
    std::filesystem::create_directories(home.home() / ".config");
    ASSERT_TRUE(Autostart("Orvix Desktop", c.path, {"--minimized"}).enable());
    EXPECT_EQ(read_file(home.home() / ".config/autostart/Orvix Desktop.desktop"), entry_with_exec(c.exec))
        << c.path;
  }
}

TEST(Autostart, ProgramPathIsTheAppImageWhenItIsText) {
  // This is read before APPIMAGE is set, so it is the running executable and is the fallback
  // expected below.
  const auto executable = current_executable()->string();
  setenv("APPIMAGE", "/home/z/Orvix.AppImage", 1);
  EXPECT_EQ(Autostart::program_path_at_startup(), "/home/z/Orvix.AppImage");
  // A value holding a byte that is not valid UTF-8 is not used, and the executable's path is
  // returned instead.
  setenv("APPIMAGE", "/home/z/\xff.AppImage", 1);
  EXPECT_EQ(Autostart::program_path_at_startup(), executable);
  unsetenv("APPIMAGE");
  EXPECT_EQ(Autostart::program_path_at_startup(), executable);
}

}  // namespace
}  // namespace orvix::platform
