// The scan of real trees in temporary folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/tests/temp_folder.hpp"
#include "sync/src/local/local_scan.hpp"

namespace orvix::sync {
namespace {

namespace fs = std::filesystem;

// Each test writes a fresh tree under folder_, and TearDown restores write and search rights on
// its folders so that the temporary folder can be deleted afterward.
class LocalScanTest : public ::testing::Test {
 protected:
  // Locked folders are opened up again, so that the temporary folder can go.
  void TearDown() override {
    // A folder's own entry is reached from its parent's listing, and its mode is restored in the
    // loop body before the next increment descends into it. Skipping denied folders lets the loop
    // run past any folder that still cannot be opened.
    for (const auto& entry : fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied)) {
      // fs::permissions follows links, so links to folders are left out here and their targets
      // keep their mode.
      if (entry.is_directory() && !entry.is_symlink()) fs::permissions(entry.path(), fs::perms::owner_all);
    }
  }

  void file(const std::string& rel, const std::string& content = "") {
    // ofstream does not create folders, so any missing parents of a nested path are made first.
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }
  void folder(const std::string& rel) { fs::create_directories(root_ / rel); }

  testing::TempFolder folder_;
  // Declared after folder_, so the temporary folder already exists when its path is read here.
  const fs::path root_ = folder_.path();
};

// "path|size|d" or "path|size|f" for every entry, in path order.
std::set<std::string> listing(const LocalScanResult& scan) {
  std::set<std::string> out;
  for (const auto& [key, e] : scan.entries) {
    // The map's key and the entry's own path are expected to be the same string.
    EXPECT_EQ(key, e.path);
    out.insert(e.path + "|" + std::to_string(e.size) + (e.is_dir ? "|d" : "|f"));
  }
  return out;
}

TEST_F(LocalScanTest, ATreeOfFilesFoldersAndLinks) {
  file("a.txt", "hello");
  file("dir/sub/deep.bin", std::string(3000, 'x'));
  folder("empty");
  // Links are not followed. Each one comes back as a file whose size is the length of its target
  // text: "dir" gives 3 and "nowhere/at/all" gives 14.
  fs::create_symlink("dir", root_ / "to-dir");
  fs::create_symlink("nowhere/at/all", root_ / "dangling");
  // A named pipe is recorded as a file of size 0.
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  file("name with blanks and #%&+.txt", "1");
  // The composed and decomposed spellings of the same name stay two separate entries. No
  // normalization joins them, and each holds three bytes of content.
  file("caf\xC3\xA9", "nfc");
  file("cafe\xCC\x81", "nfd");

  const auto scan = scan_local(root_);
  EXPECT_EQ(listing(scan), (std::set<std::string>{
                               "a.txt|5|f", "dir|0|d", "dir/sub|0|d", "dir/sub/deep.bin|3000|f", "empty|0|d",
                               "to-dir|3|f", "dangling|14|f", "pipe|0|f", "name with blanks and #%&+.txt|1|f",
                               "caf\xC3\xA9|3|f", "cafe\xCC\x81|3|f"}));
  EXPECT_TRUE(scan.unreadable.empty());
  // Folders carry 0 as their time as well as their size, while files carry their real modification
  // time.
  EXPECT_EQ(scan.entries.at("dir").mtime_ms, 0);
  EXPECT_NE(scan.entries.at("a.txt").mtime_ms, 0);
}

TEST_F(LocalScanTest, NamesThatAreNeverRecorded) {
  // Skipped names are matched case-sensitively and at any depth, together with everything below
  // them. Only the lower-case ".ds_store" and "x/thumbs.db" are kept.
  file(".DS_Store");
  file("x/Thumbs.db/inside");
  file("x/y/.DS_Store/inside");
  file("x/.orvix-sync/journal.json", "{}");
  file(".orvix-sync/pairing.json");
  file(".ds_store");
  file("x/thumbs.db");
  file("x/keep");
  // A name that is not valid UTF-8 is left out as well, and so is everything below it.
  file(std::string("bad\xFF"));
  file(std::string("bad\xFE dir/inside"));

  // "x/y" is still recorded, even though its only content is a skipped folder.
  EXPECT_EQ(listing(scan_local(root_)), (std::set<std::string>{".ds_store|0|f", "x|0|d", "x/thumbs.db|0|f",
                                                               "x/keep|0|f", "x/y|0|d"}));
}

TEST_F(LocalScanTest, ModificationTimesInMilliseconds) {
  const struct {
    timespec time;
    std::int64_t ms;
  } cases[] = {
      {{-2, 500'000'000}, -1500},           // 1.5 s before 1970
      {{-1, 999'600'000}, 0},               // 0.4 ms before
      {{0, 2'999'900}, 2},                  // 2.9999 ms after
      {{1'700'000'000, 123'456'789}, 1'700'000'000'123},
  };
  // Each case rewrites "f" and sets both of its times. Traced: -2 s plus 0.5 s is -1.5 s, which
  // gives -1500. A time 0.4 ms before 1970 gives 0, and 2.9999 ms gives 2. So fractions of a
  // millisecond are cut off toward zero, not rounded down.
  for (const auto& c : cases) {
    file("f");
    const timespec times[2] = {c.time, c.time};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "f").c_str(), times, 0), 0);
    EXPECT_EQ(scan_local(root_).entries.at("f").mtime_ms, c.ms) << c.time.tv_sec << " " << c.time.tv_nsec;
  }
  // A nanosecond field of one whole second or more is out of range and yields 0.
  EXPECT_EQ(mtime_ms_of({5, 1'000'000'000}), 0);
}

TEST_F(LocalScanTest, AMissingOrNonFolderRootIsEmptyAndUnread) {
  file("plain");
  // A root that is missing, or that is a plain file, yields no entries. Its one unreadable path is
  // the empty path, and that covers every path below it.
  for (const auto& path : {root_ / "missing", root_ / "plain"}) {
    const auto scan = scan_local(path);
    EXPECT_TRUE(scan.entries.empty());
    EXPECT_EQ(scan.unreadable, std::vector<std::string>{""});
    EXPECT_TRUE(was_unreadable(scan, "anything/below"));
  }
}

TEST_F(LocalScanTest, ARootThatIsALinkToAFolderIsScanned) {
  file("real/x", "1");
  fs::create_symlink(root_ / "real", root_ / "link");
  // A link given as the root is followed, and the entry paths are relative to that link.
  EXPECT_EQ(listing(scan_local(root_ / "link")), (std::set<std::string>{"x|1|f"}));
}

// Root reads every folder whatever its mode, so the scan then runs in a child process as
// the unprivileged user "nobody"; the tree is made world-readable apart from the locked folder.
LocalScanResult scan_unprivileged(const fs::path& root) {
  // A caller that is not root cannot open the locked folder anyway, so the scan runs in this
  // process.
  if (::geteuid() != 0) return scan_local(root);
  int channel[2];
  EXPECT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    // Supplementary groups and the group id are dropped first, because once setuid has run the
    // process no longer has the privilege to change them. Any failure ends the child with status
    // 1.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    std::string out;
    const auto scan = scan_local(root);
    // Only the kind and the path cross the pipe: one line per entry, with a two-character prefix.
    for (const auto& [path, e] : scan.entries) out += (e.is_dir ? "D " : "F ") + path + "\n";
    for (const auto& path : scan.unreadable) out += "U " + path + "\n";
    // The child leaves through _exit. This way it runs none of the parent's exit handlers and does
    // not flush stdio buffers copied from the parent.
    const bool written = ::write(channel[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[4096];
  // The pipe is read to its end before waiting. Otherwise a child whose output exceeds the pipe's
  // buffer would stay blocked in write. read returns 0 once the child's write end is closed.
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  LocalScanResult scan;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The first two characters are the prefix letter and its blank.
    const std::string path = line.substr(2);
    if (line[0] == 'U') scan.unreadable.push_back(path);
    else scan.entries[path] = LocalEntry{path, 0, 0, line[0] == 'D'};
  }
  return scan;
}

TEST_F(LocalScanTest, AFolderThatCannotBeOpenedIsNamedAsUnread) {
  file("open/a", "1");
  file("locked/secret", "2");
  file("locked/sub/deeper", "3");
  // The locked folder gets no permissions at all. The root is opened to group and others so that
  // the unprivileged child can enter it.
  fs::permissions(root_ / "locked", fs::perms::none);
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);

  const auto scan = scan_unprivileged(root_);
  std::set<std::string> paths;
  for (const auto& [path, e] : scan.entries) paths.insert(path);
  // The locked folder is still listed, from its parent's listing, but nothing inside it is.
  EXPECT_EQ(paths, (std::set<std::string>{"open", "open/a", "locked"}));
  EXPECT_TRUE(scan.entries.at("locked").is_dir);
  EXPECT_EQ(scan.unreadable, std::vector<std::string>{"locked"});
}

// No path of the sync can hold such a name, yet the entry is there: its folder must not look
// emptier than it is, so the name is reported like an entry the scan could not read.
TEST_F(LocalScanTest, ANameThatIsNotUtf8IsNamedAsUnread) {
  file("d/ok.txt", "1");
  // "bad\xFF.txt" and the folder "sub\xC3" are not valid UTF-8. They are named as unread, with
  // their bad byte shown as U+FFFD, and nothing below the folder is listed.
  file("d/bad\xFF.txt", "2");
  file("d/sub\xC3/inside", "3");
  const auto scan = scan_local(root_);
  EXPECT_EQ(listing(scan), (std::set<std::string>{"d|0|d", "d/ok.txt|1|f"}));
  EXPECT_EQ(std::set<std::string>(scan.unreadable.begin(), scan.unreadable.end()),
            (std::set<std::string>{"d/bad\xEF\xBF\xBD.txt", "d/sub\xEF\xBF\xBD"}));
  // Only the named path and what lies below it count as unread, not its parent or its siblings.
  EXPECT_FALSE(was_unreadable(scan, "d"));
  EXPECT_FALSE(was_unreadable(scan, "d/ok.txt"));
}

TEST(WasUnreadable, CoversThePathAndEverythingBelowIt) {
  LocalScanResult scan;
  scan.unreadable = {"a/b", "c d"};
  // Coverage follows whole segments. "a/b" covers "a/b/c" but not "a/bc", and not its parent "a".
  // The empty path is covered only when the empty path itself is listed.
  const std::pair<std::string, bool> cases[] = {
      {"a/b", true}, {"a/b/c", true}, {"a/bc", false}, {"a", false}, {"c d/x", true}, {"c", false}, {"", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(was_unreadable(scan, path), expected) << path;
  // An empty result covers nothing.
  EXPECT_FALSE(was_unreadable(LocalScanResult{}, "a"));
}

}  // namespace
}  // namespace orvix::sync
