// Whole-file reading and the atomic replacement, on real files in a temporary folder.
#include "base/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/tests/temp_folder.hpp"
#include "base/tests/user_set_file.hpp"

namespace orvix::base {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::TempFolder;

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string content(const fs::path& path) { return read_file(path).value_or("<unreadable>"); }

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

// A pipe in the file's place would wait for a writer forever, and a link to an endless device
// would fill the memory: both, like any other file that is no regular one, are errors.
TEST(ReadFile, APipeOrADeviceInPlaceOfTheFileIsAnError) {
  TempFolder dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "endless");
  fs::create_symlink("/dev/null", dir / "empty");
  for (const char* name : {"empty", "endless", "pipe"}) {
    SCOPED_TRACE(name);
    const auto read = read_file(dir / name);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "not a regular file");
  }
}

// A sparse file of many gigabytes costs no disk, yet read whole it would take all memory.
TEST(ReadFile, AFileLargerThanTheLimitIsAnErrorUnread) {
  TempFolder dir;
  put(dir / "small", "12345");
  EXPECT_EQ(read_file(dir / "small", 5), "12345");
  EXPECT_EQ(read_file(dir / "small", 4).error(), "File too large");
  put(dir / "sparse", "");
  fs::resize_file(dir / "sparse", std::uint64_t{100} << 30);
  EXPECT_EQ(read_file(dir / "sparse").error(), "File too large");
}

// A file that tells no size, as those of /proc, or one that grows while it is read, is held to
// the limit by what the reads bring.
TEST(ReadFile, AFileThatGrowsPastItsToldSizeIsHeldToTheLimit) {
  ASSERT_EQ(fs::file_size("/proc/self/status"), 0u);
  EXPECT_EQ(read_file("/proc/self/status", 10).error(), "File too large");
  EXPECT_TRUE(read_file("/proc/self/status"));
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

TEST(WriteFileAtomically, GivesTheModeOfItsAccessOrKeepsTheOldOne) {
  struct Case {
    mode_t umask;
    FileAccess access;
    std::optional<mode_t> old_mode;  // none: no file yet
    mode_t mode;
  };
  const Case cases[] = {
      {022, FileAccess::Default, std::nullopt, 0644},
      {077, FileAccess::Default, std::nullopt, 0600},
      {000, FileAccess::Private, std::nullopt, 0600},
      {0277, FileAccess::Private, std::nullopt, 0600},  // a umask that would make it read-only
      {000, FileAccess::Private, 0666, 0600},
      {022, FileAccess::Default, 0600, 0600},
      {022, FileAccess::Default, 0640, 0640},
      {077, FileAccess::Default, 0666, 0666},
      {022, FileAccess::Default, 0400, 0400},  // read-only for its owner, yet replaced
  };
  for (const auto& c : cases) {
    TempFolder dir;
    const fs::path target = dir / "config.json";
    if (c.old_mode) {
      put(target, "old");
      ::chmod(target.c_str(), *c.old_mode);
    }
    Umask mask(c.umask);
    ASSERT_TRUE(write_file_atomically(target, "new", c.access));
    EXPECT_EQ(content(target), "new");
    EXPECT_EQ(mode_of(target), c.mode) << std::oct << "umask " << c.umask << ", old "
                                       << c.old_mode.value_or(0);
  }
}

TEST(WriteFileAtomically, WritesThroughEveryKindOfSymlink) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> links;  // name in the folder -> target
    std::string written;                                     // where the bytes end up
  };
  const Case cases[] = {
      {"an absolute link", {{"settings.json", "@/real/settings.json"}}, "real/settings.json"},
      {"a relative link", {{"settings.json", "real/settings.json"}}, "real/settings.json"},
      {"a chain of links", {{"settings.json", "hop"}, {"hop", "real/settings.json"}}, "real/settings.json"},
      {"a dangling link", {{"settings.json", "real/new.json"}}, "real/new.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    fs::create_directory(dir / "real");
    put(dir / "real/settings.json", "old");
    ::chmod((dir / "real/settings.json").c_str(), 0640);
    for (const auto& [name, to] : c.links) {
      fs::create_symlink(to.starts_with('@') ? dir.path().string() + to.substr(1) : to, dir / name);
    }
    Umask mask(022);
    ASSERT_TRUE(write_file_atomically(dir / "settings.json", "new", FileAccess::Default,
                                      FinalLink::WrittenThrough));
    EXPECT_EQ(content(dir / c.written), "new");
    EXPECT_EQ(mode_of(dir / c.written), c.written == "real/settings.json" ? 0640u : 0644u);
    for (const auto& [name, to] : c.links) EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
    EXPECT_EQ(names_in(dir / "real").size(), c.written == "real/settings.json" ? 1u : 2u);
  }
}

// Files of ours inside a folder that others can write (the sync folder's records) replace a
// link in their place: nothing is written where the link points.
TEST(WriteFileAtomically, ALinkInPlaceOfOneOfOurFilesIsReplaced) {
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "a dangling link" : "a link to a file");
    TempFolder dir;
    fs::create_directory(dir / "outside");
    if (!dangling) put(dir / "outside/file", "kept");
    fs::create_symlink(dir / "outside/file", dir / "journal.json");
    ASSERT_TRUE(write_file_atomically(dir / "journal.json", "new", FileAccess::Default));
    EXPECT_FALSE(fs::is_symlink(dir / "journal.json"));
    EXPECT_EQ(content(dir / "journal.json"), "new");
    if (dangling) {
      EXPECT_TRUE(names_in(dir / "outside").empty());
    } else {
      EXPECT_EQ(content(dir / "outside/file"), "kept");
    }
  }
}

TEST(WriteFileAtomically, ALinkThatLeadsNowhereWritableStaysAsItWas) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> links;
    std::string error;
  };
  const Case cases[] = {
      {"into a missing folder", {{"settings.json", "missing/settings.json"}}, "No such file or directory"},
      {"a loop", {{"settings.json", "other"}, {"other", "settings.json"}}, "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    for (const auto& [name, to] : c.links) fs::create_symlink(to, dir / name);
    auto written = write_file_atomically(dir / "settings.json", "new", FileAccess::Default,
                                         FinalLink::WrittenThrough);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
    for (const auto& [name, to] : c.links) EXPECT_EQ(fs::read_symlink(dir / name), to);
    EXPECT_EQ(names_in(dir.path()).size(), c.links.size());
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

TEST(WriteFileAtomically, AFileWrittenInPiecesIsReplacedOnlyWhenEveryPieceIsIn) {
  TempFolder dir;
  const fs::path target = dir / "journal.json";
  put(target, "old");
  const auto pieces = [](bool fail_midway) {
    return [fail_midway](const ByteWriter& write) -> std::expected<void, std::string> {
      if (auto written = write("first, "); !written) return written;
      if (fail_midway) return std::unexpected("the producer's own error");
      return write("second");
    };
  };
  auto failed = write_file_atomically(target, pieces(true), FileAccess::Default);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the producer's own error");
  EXPECT_EQ(content(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"journal.json"});
  ASSERT_TRUE(write_file_atomically(target, pieces(false), FileAccess::Default));
  EXPECT_EQ(content(target), "first, second");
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
