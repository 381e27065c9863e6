// Whole passes against the rig's Apache WebDAV server over real folders: what each side
// holds afterwards, what the pass reported, and what it recorded for the next pass.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <tuple>

#include "sync/src/records/metadata_files.hpp"
#include "sync/tests/pass_fixture.hpp"

namespace orvix::sync {
namespace {

using PassRig = PassFixture;
using Lines = std::vector<std::string>;

const std::string kScanning = "Scanning\u2026";

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(PassRig, APassWithNothingToDoStillRecordsTheState) {
  const auto summary = completed_pass();
  EXPECT_EQ(statuses_, (Lines{kScanning, "Up to date", "Idle"}));
  EXPECT_TRUE(summary.activity.empty());
  EXPECT_EQ(load_pairing(config_.local_dir), (Pairing{config_.server_url, config_.email, base_}));
  EXPECT_TRUE(fs::exists(journal_path(config_.local_dir)));
  EXPECT_FALSE(fs::exists(activity_path(config_.local_dir)));
}

// Every file of the metadata folder with what tells a write: inode, size, modification time.
std::map<std::string, std::tuple<ino_t, off_t, std::int64_t>> metadata_files_of(const fs::path& local_dir) {
  std::map<std::string, std::tuple<ino_t, off_t, std::int64_t>> files;
  for (const auto& entry : fs::directory_iterator(local_dir / ".orvix-sync")) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    files[entry.path().filename().string()] = {info.st_ino, info.st_size,
                                               info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
  }
  return files;
}

TEST_F(PassRig, APassThatChangesNothingWritesNothing) {
  write_local("up.txt", "up");
  write_local("both.txt", "here");
  put_remote("both.txt", "there");
  put_remote("d/down.txt", "down");
  mkdir_remote("empty");
  config_.excludes = {"*.tmp"};
  write_local("x.tmp", "excluded");
  completed_pass();
  ASSERT_EQ(load_conflicts(config_.local_dir).size(), 1u);
  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");

  const auto before = metadata_files_of(config_.local_dir);
  EXPECT_TRUE(before.contains("journal.json") && before.contains("pairing.json") &&
              before.contains("conflicts.json") && before.contains("activity.json"));
  EXPECT_FALSE(before.contains(".journal.progress"));
  const Tree tree = local_tree();
  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
  EXPECT_EQ(metadata_files_of(config_.local_dir), before);
  EXPECT_EQ(local_tree(), tree);
}

TEST_F(PassRig, AnEmptyFolderNameEndsThePassBeforeAnythingIsTouched) {
  config_.local_dir = "";
  const auto result = pass();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "No such file or directory");
  EXPECT_TRUE(statuses_.empty());
  EXPECT_FALSE(fs::exists(".orvix-sync"));
}

TEST_F(PassRig, TheFirstPassOverMatchingTreesKeepsBothVersionsOfEveryFileThatDiffers) {
  put_remote("docs/a.txt", "remote a");
  put_remote("same.md", "equal");
  mkdir_remote("empty");
  write_local("docs/a.txt", "local version of a");
  write_local("same.md", "equal");
  fs::create_directories(local("empty"));

  const auto summary = completed_pass();
  EXPECT_EQ(statuses_, (Lines{kScanning, "Applying 2 change(s)\u2026", "Idle"}));
  EXPECT_EQ(actions_, (Lines{"conflict same.md", "conflict docs/a.txt"}));
  // Equal content is no conflict: the two files agree, and nothing changed.
  EXPECT_EQ(summary.conflicts, 1u);
  EXPECT_EQ(summary.uploaded + summary.downloaded + summary.errors, 0u);

  const Tree tree = local_tree();
  EXPECT_EQ(tree, remote_tree());
  const auto a_copies = copies_of(tree, "docs/a", ".txt");
  ASSERT_EQ(a_copies.size(), 1u);
  EXPECT_EQ(tree, (Tree{{"docs", kFolder}, {"docs/a.txt", "remote a"}, {a_copies[0], "local version of a"},
                        {"same.md", "equal"}, {"empty", kFolder}}));
  EXPECT_EQ(summary.conflict_copies, (Lines{a_copies[0]}));

  // One time for the whole pass, in the records and in the log.
  const auto conflicts = load_conflicts(config_.local_dir);
  ASSERT_EQ(conflicts.size(), 1u);
  const std::int64_t t = conflicts[0].detected_ms;
  EXPECT_EQ(conflicts, (std::vector<Conflict>{{"docs/a.txt", a_copies[0], t}}));
  EXPECT_EQ(load_activity(config_.local_dir), (std::vector<ActivityEntry>{{t, "conflict", "docs/a.txt", ""}}));

  const ino_t journal_before = inode_of(journal_path(config_.local_dir));
  const auto again = completed_pass();
  EXPECT_EQ(statuses_, (Lines{kScanning, "Up to date", "Idle"}));
  EXPECT_TRUE(again.activity.empty());
  EXPECT_EQ(load_activity(config_.local_dir).size(), 1u);
  EXPECT_EQ(inode_of(journal_path(config_.local_dir)), journal_before);  // nothing changed, nothing written
  EXPECT_EQ(local_tree(), tree);
}

// A user who copied the folder by hand before setting up the sync: only the one file that
// differs, by its bytes alone, gets a copy.
TEST_F(PassRig, AFirstPassOverEqualTreesWithOneDifferingFileMakesOneCopy) {
  for (int i = 0; i < 20; ++i) {
    const std::string path = (i % 2 ? "sub/f" : "f") + std::to_string(i) + ".txt";
    put_remote(path, "content " + std::to_string(i));
    write_local(path, "content " + std::to_string(i));
  }
  put_remote("sub/differs.txt", "same size, there");
  write_local("sub/differs.txt", "same size, here!");

  const auto summary = completed_pass();
  ASSERT_EQ(summary.conflict_copies.size(), 1u);
  EXPECT_TRUE(summary.conflict_copies[0].starts_with("sub/differs (conflict ")) << summary.conflict_copies[0];
  EXPECT_EQ(summary.conflicts, 1u);
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  const Tree tree = local_tree();
  EXPECT_EQ(tree.size(), 20u + 1 + 2);  // the folder, the file and its copy
  EXPECT_EQ(tree.at("sub/differs.txt"), "same size, there");
  EXPECT_EQ(tree.at(summary.conflict_copies[0]), "same size, here!");
  EXPECT_EQ(remote_tree(), tree);
  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
}

TEST_F(PassRig, ChangesOnEitherSideReachTheOtherInFolderOrder) {
  for (const std::string path : {"edit-local.txt", "edit-remote.txt", "edit-both.txt", "gone-local.txt",
                                 "gone-remote.txt", "revived-remote.txt", "revived-local.txt", "both-gone.txt",
                                 "dl/f", "dr/f"}) {
    write_local(path, "v1");
  }
  completed_pass();
  ASSERT_EQ(local_tree(), remote_tree());

  write_local("edit-local.txt", "v2 local");
  put_remote("edit-remote.txt", "v2 remote");
  write_local("edit-both.txt", "v2 local!");
  put_remote("edit-both.txt", "v2 remote!");
  fs::remove(local("gone-local.txt"));
  delete_remote("gone-remote.txt");
  fs::remove(local("revived-remote.txt"));
  put_remote("revived-remote.txt", "v2 remote");
  delete_remote("revived-local.txt");
  write_local("revived-local.txt", "v2 local");
  fs::remove(local("both-gone.txt"));
  delete_remote("both-gone.txt");
  fs::remove_all(local("dl"));
  delete_remote("dr");
  write_local("nl/sub/f", "new local");
  put_remote("nr/sub/f", "new remote");

  const auto summary = completed_pass();
  EXPECT_EQ(actions_, (Lines{"mkdirRemote nl", "mkdirLocal nr", "upload edit-local.txt", "download edit-remote.txt",
                             "upload revived-local.txt", "download revived-remote.txt", "conflict edit-both.txt",
                             "mkdirRemote nl/sub", "mkdirLocal nr/sub", "upload nl/sub/f", "download nr/sub/f",
                             "deleteRemote dl/f", "deleteLocal dr/f", "deleteRemote dl", "deleteLocal dr",
                             "deleteRemote gone-local.txt", "deleteLocal gone-remote.txt"}));
  EXPECT_EQ(statuses_[1], "Applying 17 change(s)\u2026");
  EXPECT_EQ((std::vector<std::uint32_t>{summary.uploaded, summary.downloaded, summary.deleted_local,
                                        summary.deleted_remote, summary.mkdir_local, summary.mkdir_remote,
                                        summary.conflicts, summary.errors}),
            (std::vector<std::uint32_t>{3, 3, 3, 3, 2, 2, 1, 0}));

  const Tree tree = local_tree();
  EXPECT_EQ(tree, remote_tree());
  const auto copies = copies_of(tree, "edit-both", ".txt");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(tree, (Tree{{"edit-local.txt", "v2 local"}, {"edit-remote.txt", "v2 remote"},
                        {"edit-both.txt", "v2 remote!"}, {copies[0], "v2 local!"},
                        {"revived-remote.txt", "v2 remote"}, {"revived-local.txt", "v2 local"},
                        {"nl", kFolder}, {"nl/sub", kFolder}, {"nl/sub/f", "new local"},
                        {"nr", kFolder}, {"nr/sub", kFolder}, {"nr/sub/f", "new remote"}}));
  EXPECT_FALSE(load_journal(config_.local_dir).contains("both-gone.txt"));

  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
}

TEST_F(PassRig, AFolderOnOneSideAndAFileOnTheOtherBothSurvive) {
  put_remote("mixed", "remote file");
  write_local("mixed/inner.txt", "inner");
  put_remote("rf/x", "remote x");
  write_local("rf", "local file rf");

  const auto first = completed_pass();
  EXPECT_EQ(actions_, (Lines{"conflict mixed", "conflict rf", "upload mixed/inner.txt", "download rf/x"}));
  EXPECT_EQ(first.conflicts, 2u);
  // The local folder moved to its copy before its content could be uploaded.
  EXPECT_EQ(errors_, (Lines{"upload mixed/inner.txt: Not a directory"}));
  Tree tree = local_tree();
  const auto folder_copy = copies_of(tree, "mixed", "");
  const auto file_copy = copies_of(tree, "rf", "");
  ASSERT_EQ(folder_copy.size(), 1u);
  ASSERT_EQ(file_copy.size(), 1u);
  EXPECT_EQ(tree, (Tree{{"mixed", "remote file"}, {folder_copy[0], kFolder}, {folder_copy[0] + "/inner.txt", "inner"},
                        {"rf", kFolder}, {"rf/x", "remote x"}, {file_copy[0], "local file rf"}}));

  completed_pass();  // the folder copy is a new local folder now
  EXPECT_EQ(local_tree(), tree);
  EXPECT_EQ(remote_tree(), tree);
  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
}

TEST_F(PassRig, ExcludedPathsAreLeftAloneOnBothSides) {
  config_.excludes = {"*.tmp", "build"};
  write_local("x.tmp", "local scratch");
  write_local("build/out.o", "object");
  write_local("keep.txt", "kept");
  write_local("later.log", "log");
  put_remote("y.tmp", "remote scratch");
  put_remote("build/remote.o", "remote object");

  completed_pass();
  EXPECT_EQ(actions_, (Lines{"upload keep.txt", "upload later.log"}));
  EXPECT_EQ(remote_tree(), (Tree{{"y.tmp", "remote scratch"}, {"build", kFolder}, {"build/remote.o", "remote object"},
                                 {"keep.txt", "kept"}, {"later.log", "log"}}));
  EXPECT_EQ(local_tree(), (Tree{{"x.tmp", "local scratch"}, {"build", kFolder}, {"build/out.o", "object"},
                                {"keep.txt", "kept"}, {"later.log", "log"}}));

  // A path excluded after it was synced is no longer looked at: gone here, kept there.
  config_.excludes.push_back("*.log");
  fs::remove(local("later.log"));
  completed_pass();
  EXPECT_TRUE(actions_.empty());
  EXPECT_EQ(remote_tree().count("later.log"), 1u);
  for (const auto& [path, entry] : load_journal(config_.local_dir)) EXPECT_EQ(path, "keep.txt");

  // A folder deleted on the server goes here with everything in it, the excluded file it
  // holds included: that file does not hold the folder back, which would bring the folder
  // back to the server in the next pass.
  write_local("d/a.txt", "a");
  write_local("d/notes.tmp", "never synced");
  write_local("d/build/cache", "never synced either");
  completed_pass();
  delete_remote("d");
  completed_pass();
  EXPECT_EQ(actions_, (Lines{"deleteLocal d/a.txt", "deleteLocal d"}));
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  EXPECT_FALSE(fs::exists(local("d")));
  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
  EXPECT_EQ(remote_tree().count("d"), 0u);
}

TEST_F(PassRig, NamesNeverSyncedHereAreLeftAloneThereToo) {
  const std::vector<std::string> never{".orvix-sync/conflicts.json", "sub/.orvix-sync/other", "Thumbs.db",
                                       "sub/.DS_Store", ".DS_Store/inside"};
  for (const auto& path : never) put_remote(path, R"([{"path": "a.txt", "conflictCopy": "a.txt", "detectedMs": 1}])");
  write_local("a.txt", "a");

  completed_pass();
  EXPECT_EQ(actions_, (Lines{"mkdirLocal sub", "upload a.txt"}));
  EXPECT_TRUE(load_conflicts(config_.local_dir).empty());
  EXPECT_FALSE(fs::exists(local("sub/.orvix-sync")));
  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
  for (const auto& path : never) EXPECT_TRUE(fs::exists(remote_on_disk(env("ORVIX_TEST_DAV_DATA")) / path)) << path;
}

TEST_F(PassRig, AnotherRemoteFolderStartsFromAnEmptyJournal) {
  write_local("f1", "one");
  write_local("f2", "two");
  completed_pass();

  // Trusting the old journal would take the files for deleted on the new folder's side.
  config_.remote_base = base_ + "/elsewhere";
  completed_pass();
  EXPECT_EQ(actions_, (Lines{"upload f1", "upload f2"}));
  EXPECT_EQ(local_tree(), (Tree{{"f1", "one"}, {"f2", "two"}}));
  EXPECT_EQ(remote_tree(), local_tree());
  EXPECT_EQ(load_pairing(config_.local_dir)->remote_base, base_ + "/elsewhere");
}

TEST_F(PassRig, ADownloadKeepsThePermissionBitsOfTheFileItReplaces) {
  const std::map<std::string, mode_t> modes{{"read-only.txt", 0444}, {"script.sh", 0755}, {"private.txt", 0600}};
  for (const auto& [path, mode] : modes) write_local(path, "v1");
  completed_pass();
  for (const auto& [path, mode] : modes) {
    ASSERT_EQ(::chmod(local(path).c_str(), mode), 0);
    put_remote(path, "v2 from the server");
  }
  put_remote("new.txt", "new from the server");

  const mode_t old_mask = ::umask(022);
  completed_pass();
  ::umask(old_mask);
  EXPECT_EQ(actions_, (Lines{"download new.txt", "download private.txt", "download read-only.txt",
                             "download script.sh"}));
  const auto mode_of = [&](const std::string& path) {
    struct stat info {};
    ::stat(local(path).c_str(), &info);
    return info.st_mode & 0777;
  };
  for (const auto& [path, mode] : modes) {
    EXPECT_EQ(mode_of(path), mode) << path;
    EXPECT_EQ(local_tree().at(path), "v2 from the server");
  }
  EXPECT_EQ(mode_of("new.txt"), 0644u);
}

// The journal is built from the first listing and what the pass did itself: a pass lists the
// server once, one PROPFIND per folder, and does not make the folder it synced before.
TEST_F(PassRig, APassWithNothingToDoListsTheServerOnce) {
  PrivateServer& server = use_private_server();
  const fs::path log = temp_ / "requests.log";
  std::ofstream(server.config_file(), std::ios::app) << "CustomLog \"" << log.string() << "\" \"%m %U\"\n";
  server.stop();
  server.resume();
  write_local("a.txt", "a");
  write_local("d/b.txt", "b");
  write_local("d/e/c.txt", "c");
  completed_pass();
  fs::resize_file(log, 0);

  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
  const std::string folder = "/dav/files/" + std::string(kPrivateUser) + "/" + base_;
  // The server writes a request's log line once its answer is sent, perhaps after the pass has
  // read it: the lines are waited for, a little.
  std::string logged;
  for (int i = 0; i < 100 && std::ranges::count(logged, '\n') < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    logged = base::read_file(log).value_or("<unreadable>");
  }
  EXPECT_EQ(logged, "PROPFIND " + folder + "\nPROPFIND " + folder + "/d\nPROPFIND " + folder + "/d/e\n");
}

// A server that tells no ETag at all (FileETag None): an edit made there that changes the
// file's size still shows, so it is downloaded, restored when the file was deleted here, and
// kept beside a local edit; an unchanged file deleted here is deleted there.
TEST_F(PassRig, AServerWithoutETagsStillShowsARemoteChange) {
  use_private_server("None");
  write_local("f.txt", "v1");
  write_local("b.txt", "b v1");
  write_local("keep.txt", "kept");
  completed_pass();
  put_remote("f.txt", "v2 on the server");
  put_remote("b.txt", "b edited there");
  write_local("b.txt", "b edited here");
  const auto summary = completed_pass();
  EXPECT_EQ(actions_, (Lines{"download f.txt", "conflict b.txt"}));
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  ASSERT_EQ(summary.conflict_copies.size(), 1u);
  EXPECT_EQ(local_tree().at("f.txt"), "v2 on the server");
  EXPECT_EQ(local_tree().at("b.txt"), "b edited there");
  EXPECT_EQ(local_tree().at(summary.conflict_copies[0]), "b edited here");
  EXPECT_EQ(remote_tree(), local_tree());

  put_remote("f.txt", "v3, on the server again");
  fs::remove(local("f.txt"));
  fs::remove(local("keep.txt"));
  completed_pass();
  EXPECT_EQ(actions_, (Lines{"download f.txt", "deleteRemote keep.txt"}));
  EXPECT_EQ(local_tree().at("f.txt"), "v3, on the server again");
  EXPECT_FALSE(remote_tree().contains("keep.txt"));
  EXPECT_EQ(remote_tree(), local_tree());
}

}  // namespace
}  // namespace orvix::sync
