// The pass's local file operations on real trees in temporary folders.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/file_io.hpp"
#include "base/tests/temp_folder.hpp"
#include "sync/src/engine/local_tree.hpp"

namespace orvix::sync {
namespace {

namespace fs = std::filesystem;

class LocalTreeTest : public ::testing::Test {
 protected:
  // ofstream does not create folders, so the parents are made first.
  void file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // A file that cannot be read shows as "<missing>", so a failed expectation prints that it was
  // absent.
  std::string content(const fs::path& path) { return base::read_file(path).value_or("<missing>"); }

  testing::TempFolder temp_;
  // Neither folder exists until a test writes into it or creates it.
  const fs::path root_ = temp_ / "sync";
  const fs::path outside_ = temp_ / "outside";
};

TEST_F(LocalTreeTest, LocalPathJoinsTheNonEmptyNames) {
  // The empty names from doubled and trailing slashes are dropped, so "a//b c/" joins as "a" and
  // then "b c". An empty path gives the root itself.
  EXPECT_EQ(local_path("/s", "a//b c/"), fs::path("/s/a/b c"));
  EXPECT_EQ(local_path("/s", ""), fs::path("/s"));
}

TEST_F(LocalTreeTest, RemoveLocalPathTakesLinksNotWhatTheyPointTo) {
  file(outside_ / "keep", "outside");
  file(root_ / "dir/sub/f", "x");
  fs::create_symlink(outside_, root_ / "dir/link-to-folder");
  fs::create_symlink(outside_ / "keep", root_ / "link-to-file");
  fs::create_symlink("nowhere", root_ / "dangling");
  // A spot is opened for each name without creating anything, even for "missing", and removal
  // succeeds in every case. "dir" goes together with the link to the outside folder that it holds.
  for (const auto* name : {"dir", "link-to-file", "dangling", "missing"}) {
    const auto spot = open_local_spot(root_, name, false);
    ASSERT_TRUE(spot.has_value()) << name;
    ASSERT_TRUE(remove_local_path(*spot).has_value()) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / name))) << name;
  }
  // None of the removed links took their targets with them.
  EXPECT_EQ(content(outside_ / "keep"), "outside");
}

TEST_F(LocalTreeTest, NoLinkOnTheWayIsFollowed) {
  fs::create_directories(outside_);
  fs::create_directories(root_ / "real");
  fs::create_symlink(outside_, root_ / "link");
  fs::create_symlink(outside_, root_ / "real/link");
  // A link anywhere before the last name gives ENOTDIR, whether or not folders are to be created,
  // and nothing is made through it.
  for (const bool create : {false, true}) {
    for (const std::string path : {"link/f", "real/link/f", "real/link/new/f"}) {
      const auto spot = open_local_spot(root_, path, create);
      ASSERT_FALSE(spot.has_value()) << path;
      EXPECT_EQ(spot.error(), ENOTDIR) << path;
    }
  }
  EXPECT_TRUE(fs::is_empty(outside_));

  // With creation on, the missing folders on the way are made, and the spot names the last part of
  // the path.
  const auto spot = open_local_spot(root_, "real/new/deeper/f", true);
  ASSERT_TRUE(spot.has_value());
  EXPECT_EQ(spot->name, "f");
  EXPECT_TRUE(fs::is_directory(root_ / "real/new/deeper"));
  // Without creation, a missing folder on the way gives ENOENT.
  EXPECT_EQ(open_local_spot(root_, "missing/f", false).error(), ENOENT);
}

TEST_F(LocalTreeTest, APlaceThatWasEmptyIsNeverOverwritten) {
  file(root_ / "d/existing", "the user's");
  file(temp_ / "download", "from the server");
  const auto spot = open_local_spot(root_, "d/existing", false);
  ASSERT_TRUE(spot.has_value());
  // With false as the third argument, an occupied place gives EEXIST and keeps its content. With
  // true, the download replaces it.
  EXPECT_EQ(place_file(temp_ / "download", *spot, false).error(), EEXIST);
  EXPECT_EQ(content(root_ / "d/existing"), "the user's");
  ASSERT_TRUE(place_file(temp_ / "download", *spot, true).has_value());
  EXPECT_EQ(content(root_ / "d/existing"), "from the server");

  file(root_ / "d/copy", "an older copy");
  // Renaming onto a name already in use also gives EEXIST and leaves that file as it was.
  EXPECT_EQ(rename_beside(*spot, "copy").error(), EEXIST);
  EXPECT_EQ(content(root_ / "d/copy"), "an older copy");
}

TEST_F(LocalTreeTest, EntriesAreComparedAsTheScanRecordsThem) {
  file(root_ / "d/a", "12345");
  fs::create_directories(root_ / "d/e");
  // The scan is taken before the changes below, so every later check compares the tree against
  // this earlier state.
  const auto scan = scan_local(root_);
  EXPECT_TRUE(holds_only_scanned(root_, "d", scan, {}));

  auto spot = open_local_spot(root_, "d/a", false);
  ASSERT_TRUE(spot.has_value());
  EXPECT_TRUE(same_as_scanned(entry_at(*spot).value(), &scan.entries.at("d/a")));
  file(root_ / "d/a", "123456");
  // Growing the file from 5 to 6 bytes makes it differ from its scanned entry, and the folder then
  // holds content the scan did not record.
  EXPECT_FALSE(same_as_scanned(entry_at(*spot).value(), &scan.entries.at("d/a")));
  EXPECT_FALSE(holds_only_scanned(root_, "d", scan, {}));
  // A null scanned entry means the scan saw nothing there. That matches only while nothing is
  // there.
  EXPECT_FALSE(same_as_scanned(entry_at(*spot).value(), nullptr));
  fs::remove(root_ / "d/a");
  EXPECT_TRUE(same_as_scanned(entry_at(*spot).value(), nullptr));
  EXPECT_TRUE(holds_only_scanned(root_, "d", scan, {}));  // less than the scan saw is fine
  file(root_ / "d/e/new", "");
  // A new file one folder further down is found too, so the check reaches below the folder's
  // direct members.
  EXPECT_FALSE(holds_only_scanned(root_, "d", scan, {}));
}

TEST_F(LocalTreeTest, ExcludedContentNeitherCountsNorHoldsAFolderBack) {
  file(root_ / "d/a", "synced");
  const auto scan = scan_local(root_);
  file(root_ / "d/cache.tmp", "excluded");
  file(root_ / "d/build/out", "excluded below");
  // One pattern covers the temporary file, and the other covers the build folder together with
  // everything in it.
  const std::vector<std::string> excludes{"*.tmp", "d/build"};
  EXPECT_TRUE(holds_only_scanned(root_, "d", scan, excludes));
  EXPECT_FALSE(holds_only_scanned(root_, "d", scan, {}));
  file(root_ / "d/new", "not excluded");
  EXPECT_FALSE(holds_only_scanned(root_, "d", scan, excludes));
  // A folder that does not exist holds nothing unscanned.
  EXPECT_TRUE(holds_only_scanned(root_, "gone", scan, excludes));
}

TEST_F(LocalTreeTest, RemovingAndUploadingNeverGoThroughALink) {
  file(outside_ / "keep", "outside");
  file(root_ / "d/sub/f", "x");
  fs::create_symlink(outside_, root_ / "d/link-to-folder");
  fs::create_symlink(outside_ / "keep", root_ / "d/sub/link-to-file");
  fs::create_symlink(outside_ / "keep", root_ / "link");

  const auto link = open_local_spot(root_, "link", false);
  ASSERT_TRUE(link.has_value());
  // Opening a link for upload fails with ELOOP instead of reading the file it points to.
  EXPECT_EQ(open_for_upload(*link, link->name).error(), ELOOP);

  const auto folder = open_local_spot(root_, "d", false);
  ASSERT_TRUE(folder.has_value());
  ASSERT_TRUE(remove_local_path(*folder).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "d")));
  // Removing a path that is already gone succeeds again.
  EXPECT_TRUE(remove_local_path(*folder).has_value());  // already gone
  EXPECT_EQ(content(outside_ / "keep"), "outside");
}

}  // namespace
}  // namespace orvix::sync
