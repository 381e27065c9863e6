// Where a download is saved: the name it gets and the numbered names beside existing files,
// in a real folder.
#include <gtest/gtest.h>

#include <fstream>

#include "base/tests/temp_folder.hpp"
#include "src/desktop/web_view_rules.hpp"

namespace orvix::shell {
namespace {

TEST(DownloadNames, TheProposedNameElseTheUrlsLastSegmentElseDownload) {
  struct Case {
    const char* proposed;
    const char* url;
    const char* name;
  } cases[] = {
      {"/home/u/Downloads/report.pdf", "https://example.org/x", "report.pdf"},
      {"", "https://example.org/files/a%2Fb%5Cc", "b_c"},
      {"", "https://example.org/files/folder/", "folder"},
      {"", "https://example.org/", "download"},
      {"", "https://example.org/x/..%2F..", "download"},
      {"", "https://example.org/%2E%2E", "download"},
      {"", "https://example.org/caf%C3%A9%FF.txt", "caf\u00e9\uFFFD.txt"},
      {"", "https://example.org/a%00b.txt", "a_b.txt"},
      {"", "data:text/plain,hello", "download"},
      {"", "not a url", "download"},
      {"/home/u/Downloads/", "https://example.org/from-url.txt", "Downloads"},
      {"/home/u/..", "https://example.org/from-url.txt", "from-url.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_file_name(c.proposed, c.url), c.name) << c.proposed << " " << c.url;
  }
}

TEST(DownloadNames, ATakenNameGetsTheFirstFreeNumberAndNeverAnExistingFile) {
  testing::TempFolder folder;
  const auto touch = [&](const std::string& name) { std::ofstream(folder.path() / name) << "kept"; };
  for (const char* name : {"report.pdf", "report (1).pdf", ".bashrc", "archive.tar.gz", "notes"}) {
    touch(name);
  }
  std::filesystem::create_directory(folder.path() / "folder");
  struct Case {
    const char* name;
    const char* saved_as;
  } cases[] = {
      {"new.txt", "new.txt"},
      {"report.pdf", "report (2).pdf"},
      {".bashrc", ".bashrc (1)"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {"notes", "notes (1)"},
      {"folder", "folder (1)"},  // a folder is taken too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_destination(folder.path(), c.name), folder.path() / c.saved_as) << c.name;
  }

  // With every numbered name taken the plain one comes back, which the web view will not
  // overwrite.
  touch("full.bin");
  for (int i = 1; i <= 999; ++i) touch("full (" + std::to_string(i) + ").bin");
  EXPECT_EQ(download_destination(folder.path(), "full.bin"), folder.path() / "full.bin");
  std::filesystem::remove(folder.path() / "full (999).bin");
  EXPECT_EQ(download_destination(folder.path(), "full.bin"), folder.path() / "full (999).bin");
}

// A link to nothing holds its name as well: the web view's exclusive create refuses it, and
// the download would be cancelled where a numbered name was free.
TEST(DownloadNames, ALinkToNothingIsATakenName) {
  testing::TempFolder folder;
  std::filesystem::create_symlink(folder.path() / "gone", folder.path() / "report.pdf");
  EXPECT_EQ(download_destination(folder.path(), "report.pdf"), folder.path() / "report (1).pdf");
}

// A name longer than the file system holds, with the web view's ".wkdownload" added while it
// is written, would make the download fail without a word.
TEST(DownloadNames, ANameTooLongForTheFileSystemLosesWholeCharactersAtTheEndOfItsStem) {
  testing::TempFolder folder;
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\u00e9";
  const std::string long_extension = "x." + std::string(300, 'e');
  struct Case {
    std::string name, saved_as;
  } cases[] = {
      {accents + ".pdf", accents.substr(0, 240) + ".pdf"},
      {accents + ".pdf", accents.substr(0, 236) + " (1).pdf"},  // the first is taken now
      {accents + ".md", accents.substr(0, 240) + ".md"},  // 241 bytes would split an "\u00e9"
      {long_extension, long_extension.substr(0, 244)},
      {long_extension, long_extension.substr(0, 240) + " (1)"},
  };
  for (const auto& c : cases) {
    const auto path = download_destination(folder.path(), c.name);
    EXPECT_EQ(path, folder.path() / c.saved_as);
    std::ofstream created(path.string() + ".wkdownload");
    EXPECT_TRUE(created) << "the file system refused " << path.filename().string().size() << " bytes";
    std::filesystem::rename(path.string() + ".wkdownload", path);
  }
}

}  // namespace
}  // namespace orvix::shell
