// The URL-scheme handler entry in a throw-away home folder, read back byte for byte, with the
// desktop's real "update-desktop-database" and "xdg-mime" (their traces: the folder's
// "mimeinfo.cache" and the user's "mimeapps.list").
#include "src/commands/url_scheme_handler.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "platform/services/desktop_paths.hpp"
#include "platform/tests/temp_home.hpp"
#include "src/commands/shell_commands.hpp"

namespace orvix::shell {
namespace {

using testing::read_file;
using testing::write_text;

// A fresh temporary home for each test. The entry's file name is the running test program's name
// plus "-handler.desktop", and the expected Exec is its quoted path followed by %u.
struct HandlerHome {
  testing::TempHome home;
  std::string file_name = platform::current_executable()->filename().string() + "-handler.desktop";
  std::string exec = "\"" + platform::current_executable()->string() + "\" %u";

  // Cleared so that Exec names the running executable; the tests that exercise APPIMAGE set it
  // themselves and clear it again.
  HandlerHome() { unsetenv("APPIMAGE"); }
  std::filesystem::path folder() const { return home.data() / "applications"; }
  std::filesystem::path entry() const { return folder() / file_name; }
  std::string entry_text() const { return read_file(entry()); }
  // What the two programs leave behind; removed so that the next call shows its own.
  bool tools_ran() const {
    const bool cache = std::filesystem::exists(folder() / "mimeinfo.cache");
    const bool defaults = std::filesystem::exists(home.home() / ".config/mimeapps.list");
    std::filesystem::remove(folder() / "mimeinfo.cache");
    std::filesystem::remove(home.home() / ".config/mimeapps.list");
    return cache && defaults;
  }
  std::string defaults() const { return read_file(home.home() / ".config/mimeapps.list"); }
};

// The expected text of a new entry, compared byte for byte, so the key order here is part of what
// is checked.
std::string entry(const std::string& exec, const std::string& mime) {
  return "[Desktop Entry]\nType=Application\nName=Orvix Desktop\nExec=" + exec +
         "\nTerminal=false\nMimeType=" + mime + "\nNoDisplay=true\n";
}

TEST(UrlSchemeHandler, WithoutAnEntryTheTemplateIsWrittenAndBothProgramsRun) {
  HandlerHome h;
  EXPECT_EQ(register_mailto("Orvix Desktop").dump(), R"({"ok":true})");
  EXPECT_EQ(h.entry_text(), entry(h.exec, "x-scheme-handler/mailto"));
  // Looks for "x-scheme-handler/mailto=<entry file name>" anywhere in mimeapps.list.
  EXPECT_NE(h.defaults().find("x-scheme-handler/mailto=" + h.file_name), std::string::npos)
      << h.defaults();
  EXPECT_TRUE(h.tools_ran());
}

TEST(UrlSchemeHandler, ASecondSchemeJoinsTheFirstOnceAndTheFileIsThenLeftAlone) {
  HandlerHome h;
  ASSERT_TRUE(register_url_scheme("Orvix Desktop", "orvix"));
  EXPECT_EQ(h.entry_text(), entry(h.exec, "x-scheme-handler/orvix"));
  EXPECT_TRUE(h.tools_ran());

  // On an existing entry, MimeType and Exec are taken out and written again at the end of the
  // section; the new type comes first, followed by ";" and the old value.
  const std::string both = "[Desktop Entry]\nType=Application\nName=Orvix Desktop\n"
                           "Terminal=false\nNoDisplay=true\n"
                           "MimeType=x-scheme-handler/mailto;x-scheme-handler/orvix\nExec=" +
                           h.exec + "\n";
  EXPECT_EQ(register_mailto("Orvix Desktop").dump(), R"({"ok":true})");
  EXPECT_EQ(h.entry_text(), both);
  EXPECT_TRUE(h.tools_ran());
  // Recorded so the third call can show that an entry already listing the type with the right Exec
  // is not written again.
  const auto written = std::filesystem::last_write_time(h.entry());

  EXPECT_EQ(register_mailto("Orvix Desktop").dump(), R"({"ok":true})");
  EXPECT_EQ(h.entry_text(), both);
  EXPECT_EQ(std::filesystem::last_write_time(h.entry()), written) << "rewritten";
  EXPECT_TRUE(h.tools_ran()) << "both programs run on every call";
}

// xdg-mime rewrites mimeapps.list through one fixed temporary name: two registrations at once
// must not lose either default.
TEST(UrlSchemeHandler, TwoSchemesRegisteredAtOnceBothBecomeDefaults) {
  // Five fresh homes in turn, so that more than one interleaving of the two threads is tried.
  for (int round = 0; round < 5; ++round) {
    HandlerHome h;
    std::expected<void, std::string> orvix, mailto;
    {
      std::jthread first([&] { orvix = register_url_scheme("Orvix Desktop", "orvix"); });
      std::jthread second([&] { mailto = register_url_scheme("Orvix Desktop", "mailto"); });
    }
    ASSERT_TRUE(orvix) << orvix.error();
    ASSERT_TRUE(mailto) << mailto.error();
    const std::string defaults = h.defaults();
    EXPECT_NE(defaults.find("x-scheme-handler/orvix=" + h.file_name), std::string::npos)
        << "round " << round << ":\n" << defaults;
    EXPECT_NE(defaults.find("x-scheme-handler/mailto=" + h.file_name), std::string::npos)
        << "round " << round << ":\n" << defaults;
  }
}

TEST(UrlSchemeHandler, AnExistingEntryKeepsEverythingButItsExecAndMimeType) {
  // An empty after means the file must stay as it was; @EXEC@ stands for the expected Exec and
  // @TEMPLATE@ for the whole new entry. A file that has no Desktop Entry section is left alone,
  // while text that is not INI is replaced by the template.
  const struct {
    std::string what;
    std::string before;
    std::string after;  // empty: as before
  } cases[] = {
      {"no Desktop Entry section", "[Other]\nMimeType=text/plain\n", ""},
      {"an empty file", "", ""},
      {"another program and no MimeType",
       "# mine\n[Desktop Entry]\nName=Mine\nExec=/bin/other %u\n\n[Desktop Action x]\nExec=x\n",
       "# mine\n[Desktop Entry]\nName=Mine\nMimeType=x-scheme-handler/mailto;\nExec=@EXEC@\n\n"
       "[Desktop Action x]\nExec=x\n"},
      {"a repeated MimeType, the type among them",
       "[Desktop Entry]\nMimeType=a/b\nExec=@EXEC@\nMimeType=text/x;x-scheme-handler/mailto;\n",
       ""},
      {"the type only as a prefix", "[Desktop Entry]\nMimeType=x-scheme-handler/mailtox\n",
       "[Desktop Entry]\nMimeType=x-scheme-handler/mailto;x-scheme-handler/mailtox\nExec=@EXEC@\n"},
      {"not an INI file", "just text\n", "@TEMPLATE@"},
      {"an entry before any section", "Exec=x\n[Desktop Entry]\n", "@TEMPLATE@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HandlerHome h;
    // Expands the placeholders of one case for this home; only the first @EXEC@ is replaced, and 6
    // is the length of "@EXEC@".
    const auto filled = [&](std::string text) {
      if (text == "@TEMPLATE@") return entry(h.exec, "x-scheme-handler/mailto");
      if (const auto at = text.find("@EXEC@"); at != std::string::npos) text.replace(at, 6, h.exec);
      return text;
    };
    write_text(h.entry(), filled(c.before));
    EXPECT_EQ(register_mailto("Orvix Desktop").dump(), R"({"ok":true})");
    // The empty file keeps its empty text; a repeated MimeType that already lists the type, with
    // the right Exec, is left untouched.
    EXPECT_EQ(h.entry_text(), filled(c.after.empty() ? c.before : c.after));
    EXPECT_TRUE(h.tools_ran());
  }
}

// A path with a quote, a backquote, a dollar, a backslash or a percent sign stays one argument
// of the program: escaped inside the quotes as desktop entries require.
TEST(UrlSchemeHandler, AnUnusualProgramPathIsEscapedInsideTheQuotes) {
  HandlerHome h;
  setenv("APPIMAGE", "/opt/a \"b\" `c` $d \\e 100%/orvix.AppImage", 1);
  // An empty display name makes the entry's Name the file name, as the expected text below shows.
  EXPECT_EQ(register_mailto("").dump(), R"({"ok":true})");
  unsetenv("APPIMAGE");
  const std::string exec =
      R"("/opt/a \\"b\\" \\`c\\` \\$d \\\\e 100%%/orvix.AppImage" %u)";
  EXPECT_EQ(h.entry_text(), "[Desktop Entry]\nType=Application\nName=" + h.file_name +
                                "\nExec=" + exec +
                                "\nTerminal=false\nMimeType=x-scheme-handler/mailto\nNoDisplay=true\n");
}

// As for the autostart entry: an APPIMAGE that is not UTF-8 names no usable path.
TEST(UrlSchemeHandler, AnAppImagePathThatIsNotUtf8GivesWayToTheProgramItself) {
  HandlerHome h;
  // The byte 0xff alone is not valid UTF-8.
  setenv("APPIMAGE", "/opt/\xff/orvix.AppImage", 1);
  EXPECT_EQ(register_mailto("Orvix Desktop").dump(), R"({"ok":true})");
  unsetenv("APPIMAGE");
  EXPECT_EQ(h.entry_text(), entry(h.exec, "x-scheme-handler/mailto"));
}

// With PATH set to an empty folder neither program is found. The entry is still written, the errno
// text becomes the answer, and no mimeapps.list shows that the second program was not started.
TEST(UrlSchemeHandler, AMissingProgramIsReportedAfterTheEntryWasWritten) {
  HandlerHome h;
  const std::string path = getenv("PATH");
  testing::TempFolder empty;
  setenv("PATH", empty.path().c_str(), 1);
  const auto answer = register_mailto("Orvix Desktop").dump();
  // Restored before any check, so later tests see the original search path.
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(answer, R"({"ok":false,"error":"No such file or directory"})");
  EXPECT_EQ(h.entry_text(), entry(h.exec, "x-scheme-handler/mailto"));
  EXPECT_FALSE(std::filesystem::exists(h.home.home() / ".config/mimeapps.list"))
      << "xdg-mime ran after the failure";
}

// A plain file where the data folder should be makes creating the applications folder fail with
// ENOTDIR, and its text is the answer's error.
TEST(UrlSchemeHandler, AFolderThatCannotBeMadeIsTheAnswersError) {
  HandlerHome h;
  write_text(h.home.data(), "a file where the data folder should be");
  const auto answer = register_mailto("Orvix Desktop");
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"], "Not a directory") << answer.dump();
}

}  // namespace
}  // namespace orvix::shell
