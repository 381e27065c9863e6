// Whole-file reading and the atomic replacement, on real files in a temporary folder.
#include "base/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "base/tests/temp_folder.hpp"

namespace orvix::base {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string content(const fs::path& path) { return read_file(path).value_or("<unreadable>"); }

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the umask for one test and puts the old one back.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(ReadFile, GivesTheBytesOrTheSystemsText) {
  TempFolder dir;
  const std::string bytes("a\0b\xFF\n", 5);
  put(dir / "f", bytes);
  EXPECT_EQ(read_file(dir / "f"), bytes);
  EXPECT_EQ(read_file(dir / "missing").error(), "No such file or directory");
  EXPECT_EQ(read_file(dir.path()).error(), "Is a directory");
}

TEST(CreateFolders, CreatesEveryMissingLevel) {
  TempFolder dir;
  ASSERT_TRUE(create_folders(dir / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(create_folders(dir / "a/b/c"));
  put(dir / "file", "x");
  EXPECT_FALSE(create_folders(dir / "file/sub"));
}

TEST(WriteFileAtomically, ReplacesTheContentAndLeavesNothingElse) {
  TempFolder dir;
  const fs::path target = dir / "settings.json";
  ASSERT_TRUE(write_file_atomically(target, "first", FileAccess::Default));
  EXPECT_EQ(content(target), "first");
  ASSERT_TRUE(write_file_atomically(target, "", FileAccess::Default));
  EXPECT_EQ(content(target), "");
  ASSERT_TRUE(write_file_atomically(target, "third", FileAccess::Default));
  EXPECT_EQ(content(target), "third");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(WriteFileAtomically, GivesTheModeOfItsAccess) {
  struct Case {
    mode_t umask;
    FileAccess access;
    mode_t mode;
  };
  const Case cases[] = {
      {022, FileAccess::Default, 0644},
      {077, FileAccess::Default, 0600},
      {000, FileAccess::Private, 0600},
      {0277, FileAccess::Private, 0600},  // a umask that would make it read-only
  };
  for (const auto& c : cases) {
    TempFolder dir;
    const fs::path target = dir / "config.json";
    put(target, "old");
    ::chmod(target.c_str(), 0666);
    Umask mask(c.umask);
    ASSERT_TRUE(write_file_atomically(target, "new", c.access));
    EXPECT_EQ(mode_of(target), c.mode) << std::oct << "umask " << c.umask;
  }
}

TEST(WriteFileAtomically, AFailureLeavesTheOldFileAsItWas) {
  TempFolder dir;
  const fs::path target = dir / "journal.json";
  const std::string old_bytes = "{\n  \"a\": {}\n}";
  put(target, old_bytes);

  // A write that breaks off in the middle, as on a full disk: the file size limit stops it
  // after 16 bytes (the signal it would raise is ignored, so write reports EFBIG).
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto written = write_file_atomically(target, std::string(4096, 'x'), FileAccess::Default);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "File too large");
  EXPECT_EQ(content(target), old_bytes);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"journal.json"});
}

TEST(WriteFileAtomically, ATargetThatCannotBeReplacedStaysAndLeavesNothingBehind) {
  TempFolder dir;
  fs::create_directory(dir / "pairing.json");
  put(dir / "pairing.json" / "inside", "kept");
  auto onto_folder = write_file_atomically(dir / "pairing.json", "{}", FileAccess::Default);
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(), "Is a directory");
  EXPECT_EQ(content(dir / "pairing.json" / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pairing.json"});

  EXPECT_EQ(write_file_atomically(dir / "missing" / "f", "x", FileAccess::Default).error(),
            "No such file or directory");
}

}  // namespace
}  // namespace orvix::base
