// Passes against what other clients, links, crashes, odd names and other file systems do to
// a sync folder: nothing of anyone's is overwritten or lost, nothing outside the folder
// leaks, and the trees still converge.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "sync/src/records/metadata_files.hpp"
#include "sync/src/webdav/etag.hpp"
#include "sync/tests/pass_fixture.hpp"

namespace orvix::sync {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class PassSafety : public PassFixture {
 protected:
  // A pass that ends with the error before it changes anything on either side or the journal.
  void expect_refused(const std::string& error) {
    const fs::path there = remote_on_disk(env("ORVIX_TEST_DAV_DATA"));
    const bool there_existed = fs::exists(there);
    const Tree here_before = local_tree(), there_before = tree_on_disk(there);
    const auto journal = base::read_file(journal_path(config_.local_dir));

    const auto refused = pass();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), error);
    EXPECT_EQ(statuses_, Lines{"Scanning\u2026"});
    EXPECT_TRUE(actions_.empty()) << actions_[0];
    EXPECT_EQ(local_tree(), here_before);
    EXPECT_EQ(fs::exists(there), there_existed);
    EXPECT_EQ(tree_on_disk(there), there_before);
    EXPECT_EQ(base::read_file(journal_path(config_.local_dir)), journal);
  }
};

const std::string kNoBackslash = "names holding \"\\\" are not synced";
const std::string kNoLink = "symbolic links are not synced";

bool holds_content(const Tree& tree, const std::string& content) {
  for (const auto& [path, kept] : tree) {
    if (kept == content) return true;
  }
  return false;
}

TEST_F(PassSafety, AnotherClientsEditsDuringAThrottledPassAreNeverOverwritten) {
  for (const std::string path : {"edited.txt", "deleted.txt", "gone-here.txt", "sent.txt"}) write_local(path, "v1");
  completed_pass();
  write_local("edited.txt", "edited here");
  write_local("deleted.txt", "edited here, deleted there");
  fs::remove(local("gone-here.txt"));
  write_local("created.txt", "created here");
  write_local("sent.txt", "sent here");

  // The other client acts after the listing, right before the pass writes the same file;
  // sent.txt it edits after the pass has sent it.
  config_.upload_limit_bps = 16 << 10;
  on_action = [&](std::string_view, std::string_view path) {
    if (path == "created.txt") put_remote("created.txt", "created there");
    if (path == "deleted.txt") delete_remote("deleted.txt");
    if (path == "edited.txt") put_remote("edited.txt", "edited there");
    if (path == "gone-here.txt") {
      put_remote("gone-here.txt", "edited there, deleted here");
      put_remote("sent.txt", "edited there after it was sent");
    }
  };
  completed_pass();
  EXPECT_EQ(actions_, (Lines{"upload created.txt", "upload deleted.txt", "upload edited.txt", "upload sent.txt",
                             "deleteRemote gone-here.txt"}));
  EXPECT_EQ(errors_, (Lines{"upload created.txt: server file changed during sync",
                            "upload deleted.txt: server file changed during sync",
                            "upload edited.txt: server file changed during sync",
                            "deleteRemote gone-here.txt: server file changed during sync"}));
  EXPECT_EQ(remote_tree(), (Tree{{"created.txt", "created there"}, {"edited.txt", "edited there"},
                                 {"gone-here.txt", "edited there, deleted here"},
                                 {"sent.txt", "edited there after it was sent"}}));

  // The next pass sees every change anew: both sides changed are conflicts, one side is taken.
  on_action = nullptr;
  config_.upload_limit_bps = 0;
  completed_pass();
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  const Tree tree = local_tree();
  EXPECT_EQ(remote_tree(), tree);
  for (const std::string content : {"created here", "created there", "edited here", "edited there",
                                    "edited here, deleted there"}) {
    EXPECT_TRUE(holds_content(tree, content)) << content;
  }
  EXPECT_EQ(tree.at("gone-here.txt"), "edited there, deleted here");
  EXPECT_EQ(tree.at("sent.txt"), "edited there after it was sent");
  EXPECT_EQ(tree.at("deleted.txt"), "edited here, deleted there");
  EXPECT_EQ(copies_of(tree, "created", ".txt").size(), 1u);
  EXPECT_EQ(copies_of(tree, "edited", ".txt").size(), 1u);
  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
}

// A folder's DELETE takes what it holds, and no condition can guard a file another client
// created in it meanwhile: the folder stays while it holds anything, and both sides keep it.
TEST_F(PassSafety, AFileCreatedThereInAFolderDeletedHereIsNeverLost) {
  write_local("d/a.txt", "a");
  write_local("keep.txt", "kept");
  completed_pass();
  completed_pass();
  fs::remove_all(local("d"));
  on_action = [&](std::string_view kind, std::string_view path) {
    if (kind == "deleteRemote" && path == "d/a.txt") put_remote("d/new.txt", "created there");
  };
  completed_pass();
  EXPECT_EQ(actions_, (Lines{"deleteRemote d/a.txt", "deleteRemote d"}));
  EXPECT_EQ(errors_, (Lines{"deleteRemote d: server file changed during sync"}));
  EXPECT_EQ(remote_tree(), (Tree{{"d", kFolder}, {"d/new.txt", "created there"}, {"keep.txt", "kept"}}));

  // The folder counts as new there: it comes here with what it holds.
  on_action = nullptr;
  completed_pass();
  EXPECT_EQ(actions_, (Lines{"mkdirLocal d", "download d/new.txt"}));
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  EXPECT_EQ(local_tree(), (Tree{{"d", kFolder}, {"d/new.txt", "created there"}, {"keep.txt", "kept"}}));
  EXPECT_EQ(remote_tree(), local_tree());
}

// A side that is empty all at once while the journal says its files were synced: another
// client emptied or deleted the folder there, or a stray deletion emptied it here. Taken for
// a mistake, not for deletions of everything on the other side; a user who meant it empties
// the other side too.
TEST_F(PassSafety, ASideSuddenlyEmptyDeletesNothingUntilTheOtherSideIsEmptiedToo) {
  const auto delete_every_member = [&] {
    delete_remote("a.txt");
    delete_remote("d");
  };
  const auto delete_the_base_folder = [&] {
    auto root = new_webdav_client(config_.server_url, config_.email, config_.password.reveal(), base_);
    ASSERT_TRUE(dav_delete(root, fs::path(config_.remote_base).filename().string()).has_value());
  };
  const auto empty_here = [&] {
    for (const auto& entry : fs::directory_iterator(config_.local_dir)) {
      if (entry.path().filename() != ".orvix-sync") fs::remove_all(entry.path());
    }
  };
  const std::string empty_there = "the server folder is empty, but 2 files were synced before; nothing was deleted: "
                                  "delete them here too, or restore them on the server";
  struct Case {
    const char* name;
    std::function<void()> empty_one_side, empty_the_other;
    std::string error;
  };
  const Case cases[] = {
      {"every member deleted there", delete_every_member, empty_here, empty_there},
      {"the base folder deleted there", delete_the_base_folder, empty_here,
       "the server folder is missing, but 2 files were synced before; nothing was deleted: "
       "delete them here too, or restore them on the server"},
      {"everything deleted here", empty_here, delete_every_member,
       "the local folder is empty, but 2 files were synced before; nothing was deleted: "
       "delete them on the server too, or restore them here"},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_case("case " + std::to_string(++number));
    write_local("a.txt", "a");
    write_local("d/b.txt", "b");
    completed_pass();
    c.empty_one_side();
    expect_refused(c.error);

    c.empty_the_other();
    completed_pass();
    EXPECT_TRUE(actions_.empty()) << actions_[0];
    EXPECT_TRUE(local_tree().empty());
    EXPECT_TRUE(remote_tree().empty());
    EXPECT_TRUE(load_journal(config_.local_dir).empty());
    // And what is new afterwards syncs as ever.
    write_local("new.txt", "new");
    completed_pass();
    EXPECT_EQ(remote_tree(), (Tree{{"new.txt", "new"}}));
  }
}

// Most of the files synced before gone from one side at once, while the side still holds
// something: a dotfile left by `rm -rf *`, the folders left by deleting every file, the one
// file another client kept. Taken for a mistake as an empty side is; fewer deletions go through.
TEST_F(PassSafety, MostFilesGoneFromOneSideDeleteNothingUntilTheUserFinishesOnTheOther) {
  const auto numbered = [](const std::string& prefix, int count) {
    std::vector<std::string> paths;
    for (int i = 1; i <= count; ++i) paths.push_back(prefix + std::to_string(i) + ".txt");
    return paths;
  };
  const auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const auto delete_here = [&](const std::vector<std::string>& paths) {
    for (const auto& path : paths) fs::remove_all(local(path));
  };
  const auto delete_there = [&](const std::vector<std::string>& paths) {
    for (const auto& path : paths) delete_remote(path);
  };
  const auto restore_here = [&](const std::vector<std::string>& paths) {
    for (const auto& path : paths) write_local(path, path);
  };
  const auto restore_there = [&](const std::vector<std::string>& paths) {
    for (const auto& path : paths) put_remote(path, path);
  };
  const auto twelve = joined(numbered("a/f", 6), numbered("b/g", 6));
  const auto twenty = numbered("f", 20);
  const auto eleven = numbered("f", 11);
  const std::vector<std::string> ten(eleven.begin(), eleven.end() - 1);
  const auto four = numbered("d/f", 4);
  const auto logs = numbered("logs/l", 8);
  struct Case {
    const char* name;
    std::vector<std::string> files;  // synced by a first pass, each holding its path
    std::vector<std::string> excludes;  // set after that pass
    std::function<void()> remove;  // on one side
    std::string error;  // empty: the pass goes through
    std::function<void()> finish;  // on the other side
  };
  const Case cases[] = {
      {"rm -rf * here, a dotfile left", joined(twelve, {".directory"}), {},
       [&] { delete_here({"a", "b"}); },
       "12 of the 13 files synced before are gone from the local folder; nothing was deleted: "
       "delete them on the server too, or restore them here",
       [&] { delete_there({"a", "b"}); }},
      {"every file deleted here, the folders kept", twelve, {}, [&] { delete_here(twelve); },
       "12 of the 12 files synced before are gone from the local folder; nothing was deleted: "
       "delete them on the server too, or restore them here",
       [&] { restore_here(twelve); }},
      {"all but one deleted there", eleven, {}, [&] { delete_there(ten); },
       "10 of the 11 files synced before are gone from the server folder; nothing was deleted: "
       "delete them here too, or restore them on the server",
       [&] { delete_here(ten); }},
      {"the only file deleted there, its folder kept", {"d/only.txt"}, {}, [&] { delete_there({"d/only.txt"}); },
       "1 of the 1 file synced before is gone from the server folder; nothing was deleted: "
       "delete it here too, or restore it on the server",
       [&] { restore_there({"d/only.txt"}); }},
      {"files excluded since do not count", joined(four, logs), {"logs/"}, [&] { delete_there(four); },
       "4 of the 4 files synced before are gone from the server folder; nothing was deleted: "
       "delete them here too, or restore them on the server",
       [&] { delete_here(four); }},
      {"3 of 20 deleted here", twenty, {}, [&] { delete_here({"f1.txt", "f2.txt", "f3.txt"}); }, "", nullptr},
      {"9 of 12 deleted there", twelve, {}, [&] { delete_there(joined(numbered("a/f", 6), numbered("b/g", 3))); },
       "", nullptr},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_case("case " + std::to_string(++number));
    config_.excludes = {};
    for (const auto& path : c.files) write_local(path, path);
    completed_pass();
    config_.excludes = c.excludes;
    c.remove();
    if (c.error.empty()) {
      completed_pass();
      EXPECT_TRUE(errors_.empty()) << errors_[0];
      EXPECT_EQ(remote_tree(), local_tree());
      continue;
    }
    expect_refused(c.error);

    c.finish();
    completed_pass();
    EXPECT_TRUE(errors_.empty()) << errors_[0];
    for (const auto& action : actions_) EXPECT_FALSE(action.starts_with("delete")) << action;
    EXPECT_EQ(remote_tree(), local_tree());
  }
}

// Apache's default ETag, from time and size, is weak while the file's time is less than a
// second old: a file edited within a second of its upload. A time in the future keeps it weak
// for as long as the test needs. A weak tag never matches If-Match, so the server's tag of
// now decides: the same, the write goes; another client's edit since the listing stays.
TEST_F(PassSafety, AWeakETagGuardsAWriteByTheServersTagOfNow) {
  PrivateServer& server = use_private_server("MTime Size");
  for (const std::string path : {"edited.txt", "gone.txt", "taken.txt", "w.txt"}) {
    put_remote(path, path + " from the server");
    fs::last_write_time(remote_on_disk(server.data()) / path, fs::file_time_type::clock::now() + 1h);
  }
  completed_pass();
  ASSERT_TRUE(load_journal(config_.local_dir).at("w.txt").etag.starts_with("W/"));

  write_local("w.txt", "edited here");
  write_local("edited.txt", "edited here too");
  fs::remove(local("gone.txt"));
  fs::remove(local("taken.txt"));
  on_action = [&](std::string_view, std::string_view path) {
    if (path == "edited.txt") put_remote("edited.txt", "edited there meanwhile");
    if (path == "taken.txt") put_remote("taken.txt", "edited there before its deletion");
  };
  completed_pass();
  EXPECT_EQ(actions_, (Lines{"upload edited.txt", "upload w.txt", "deleteRemote gone.txt", "deleteRemote taken.txt"}));
  EXPECT_EQ(errors_, (Lines{"upload edited.txt: server file changed during sync",
                            "deleteRemote taken.txt: server file changed during sync"}));
  EXPECT_EQ(remote_tree(), (Tree{{"edited.txt", "edited there meanwhile"},
                                 {"taken.txt", "edited there before its deletion"},
                                 {"w.txt", "edited here"}}));

  // The edits made there meanwhile are found by the next pass.
  on_action = nullptr;
  completed_pass();
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  EXPECT_EQ(local_tree().at("taken.txt"), "edited there before its deletion");
  EXPECT_EQ(copies_of(local_tree(), "edited", ".txt").size(), 1u);
  EXPECT_EQ(remote_tree(), local_tree());
}

// Behind a proxy that weakens every tag, local edits and deletions still reach the server, and
// another client's edit made during the pass is still never overwritten or deleted.
TEST_F(PassSafety, BehindAProxyThatWeakensEveryTagLocalChangesStillArrive) {
  use_proxy(orvix::testing::Alteration::WeakenTags);
  for (const std::string path : {"a.txt", "b.txt", "c.txt", "d.txt"}) write_local(path, path + " v1");
  completed_pass();
  ASSERT_TRUE(load_journal(config_.local_dir).at("a.txt").etag.starts_with("W/"));

  write_local("a.txt", "a edited here");
  fs::remove(local("b.txt"));
  write_local("c.txt", "c edited here");
  fs::remove(local("d.txt"));
  on_action = [&](std::string_view, std::string_view path) {
    if (path == "c.txt") put_remote("c.txt", "c edited there meanwhile");
    if (path == "d.txt") put_remote("d.txt", "d edited there meanwhile");
  };
  completed_pass();
  EXPECT_EQ(actions_, (Lines{"upload a.txt", "upload c.txt", "deleteRemote b.txt", "deleteRemote d.txt"}));
  EXPECT_EQ(errors_, (Lines{"upload c.txt: server file changed during sync",
                            "deleteRemote d.txt: server file changed during sync"}));
  EXPECT_EQ(remote_tree(), (Tree{{"a.txt", "a edited here"}, {"c.txt", "c edited there meanwhile"},
                                 {"d.txt", "d edited there meanwhile"}}));
}

// A server that names no ETag in its answers to PUT and HEAD (only in listings): the tag of
// what a pass sent comes from a PROPFIND of depth 0, so the next pass downloads nothing it
// just sent, and a local edit made in between is an upload, not a conflict.
TEST_F(PassSafety, WithoutATagOnWritesTheListedTagIsRecorded) {
  use_proxy(orvix::testing::Alteration::NoTagOnWrites);
  write_local("a.txt", "a v1");
  write_local("b.txt", "b v1");
  completed_pass();
  auto dav = remote();
  const auto listed = list_remote(dav);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  for (const std::string path : {"a.txt", "b.txt"}) {
    EXPECT_FALSE(listed->at(path).etag.empty());
    EXPECT_EQ(load_journal(config_.local_dir).at(path).etag, listed->at(path).etag) << path;
  }
  completed_pass();
  EXPECT_TRUE(actions_.empty()) << actions_[0];
  EXPECT_EQ(statuses_[1], "Up to date");

  write_local("a.txt", "a edited here");
  const auto summary = completed_pass();
  EXPECT_EQ(actions_, (Lines{"upload a.txt"}));
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  EXPECT_TRUE(summary.conflict_copies.empty());
  EXPECT_EQ(remote_tree(), (Tree{{"a.txt", "a edited here"}, {"b.txt", "b v1"}}));
}

// Where no answer told the tag of what was sent, the journal records the file without one: the
// next pass compares the size, and then the content, of the file it lists. An equal file is
// left as it is and takes the listed tag; another one is fetched.
TEST_F(PassSafety, AFileRecordedWithoutATagIsComparedNotTakenForChanged) {
  write_local("same.txt", "same v1");
  write_local("resized.txt", "resized v1");
  write_local("rewritten.txt", "rewritten v1");
  completed_pass();
  Journal untagged = load_journal(config_.local_dir);
  for (auto& [path, entry] : untagged) entry.etag.clear();
  ASSERT_TRUE(save_journal(config_.local_dir, untagged).has_value());
  const auto before = fs::last_write_time(local("same.txt"));
  put_remote("resized.txt", "resized there, longer");
  put_remote("rewritten.txt", "rewritten v2");  // the same size

  const auto summary = completed_pass();
  EXPECT_EQ(actions_, (Lines{"download resized.txt", "download rewritten.txt", "download same.txt"}));
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  EXPECT_EQ(summary.downloaded, 2u);
  EXPECT_EQ(fs::last_write_time(local("same.txt")), before);
  EXPECT_EQ(local_tree(), (Tree{{"resized.txt", "resized there, longer"},
                                {"rewritten.txt", "rewritten v2"},
                                {"same.txt", "same v1"}}));
  EXPECT_FALSE(load_journal(config_.local_dir).at("same.txt").etag.empty());
  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
}

// A server that answers an overwrite with 200, as HTTP allows: the edit is sent, not reported
// as failed.
TEST_F(PassSafety, AnOverwriteAnswered200Succeeds) {
  use_proxy(orvix::testing::Alteration::OverwriteAnswers200);
  write_local("b.txt", "b v1");
  completed_pass();
  write_local("b.txt", "b edited here");
  const auto summary = completed_pass();
  EXPECT_EQ(actions_, (Lines{"upload b.txt"}));
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  EXPECT_EQ(summary.uploaded, 1u);
  EXPECT_EQ(remote_tree(), (Tree{{"b.txt", "b edited here"}}));
  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
}

// Where the listing gives a change token of length and time in place of a tag, an edit of the
// same size made there is found too, and a write over such a file is made only after a
// PROPFIND of depth 0 shows the token unchanged: another client's edit made during the pass is
// neither overwritten nor deleted.
TEST_F(PassSafety, OnAServerWithoutTagsAWriteComparesTheTokenOfNow) {
  PrivateServer& server = use_private_server("None");
  for (const std::string path : {"a.txt", "c.txt", "d.txt"}) write_local(path, path + " v1");
  completed_pass();
  ASSERT_TRUE(is_change_token(load_journal(config_.local_dir).at("a.txt").etag));
  put_remote("a.txt", "a.txt v2");  // the same size, a later time
  fs::last_write_time(remote_on_disk(server.data()) / "a.txt", fs::file_time_type::clock::now() + 1h);
  write_local("c.txt", "c edited here");
  fs::remove(local("d.txt"));
  on_action = [&](std::string_view, std::string_view path) {
    if (path == "c.txt") put_remote("c.txt", "c edited there meanwhile");
    if (path == "d.txt") put_remote("d.txt", "d edited there meanwhile");
  };
  completed_pass();
  EXPECT_EQ(actions_, (Lines{"download a.txt", "upload c.txt", "deleteRemote d.txt"}));
  EXPECT_EQ(errors_, (Lines{"upload c.txt: server file changed during sync",
                            "deleteRemote d.txt: server file changed during sync"}));
  EXPECT_EQ(local_tree().at("a.txt"), "a.txt v2");
  EXPECT_EQ(remote_tree(), (Tree{{"a.txt", "a.txt v2"},
                                 {"c.txt", "c edited there meanwhile"},
                                 {"d.txt", "d edited there meanwhile"}}));

  on_action = nullptr;
  completed_pass();
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  EXPECT_EQ(copies_of(local_tree(), "c", ".txt").size(), 1u);
  EXPECT_EQ(local_tree().at("d.txt"), "d edited there meanwhile");
  EXPECT_EQ(remote_tree(), local_tree());
}

TEST_F(PassSafety, ALinkIsNeverReadThrough) {
  const fs::path outside = temp_ / "outside";
  fs::create_directories(outside / "folder");
  std::ofstream(outside / "sentinel") << "sentinel";
  std::ofstream(outside / "folder/f.txt") << "sentinel in a folder";
  write_local("plain.txt", "plain");
  write_local("swapped.txt", "swapped for a link before its upload");
  write_local("sub/f.txt", "in a folder swapped for a link");
  fs::create_symlink(outside / "sentinel", local("link-to-file"));
  fs::create_symlink(outside / "folder", local("link-to-folder"));
  put_remote("clash", "the server's clash");
  fs::create_symlink(outside / "sentinel", local("clash"));
  on_action = [&](std::string_view, std::string_view path) {
    if (path == "swapped.txt") {
      fs::remove(local("swapped.txt"));
      fs::create_symlink(outside / "sentinel", local("swapped.txt"));
    }
    if (path == "sub/f.txt") {
      fs::rename(local("sub"), temp_ / "real-sub");
      fs::create_symlink(outside / "folder", local("sub"));
    }
  };
  const auto summary = completed_pass();
  EXPECT_EQ(actions_, (Lines{"mkdirRemote sub", "upload link-to-file", "upload link-to-folder", "upload plain.txt",
                             "upload swapped.txt", "conflict clash", "upload sub/f.txt"}));
  EXPECT_EQ(errors_, (Lines{"upload link-to-file: " + kNoLink, "upload link-to-folder: " + kNoLink,
                            "upload swapped.txt: " + kNoLink, "upload sub/f.txt: Not a directory"}));
  ASSERT_EQ(summary.conflict_copies.size(), 1u);
  const std::string copy = summary.conflict_copies[0];
  EXPECT_TRUE(fs::is_symlink(local(copy)));
  EXPECT_EQ(remote_tree(), (Tree{{"clash", "the server's clash"}, {"plain.txt", "plain"}, {"sub", kFolder}}));

  // Reported once: the next passes skip what they already reported, as they skip what they
  // cannot read, and the link kept from the conflict is reported in its turn.
  on_action = nullptr;
  fs::remove(local("sub"));
  fs::rename(temp_ / "real-sub", local("sub"));
  completed_pass();
  EXPECT_EQ(errors_, (Lines{"upload " + copy + ": " + kNoLink}));
  const auto quiet = completed_pass();
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  EXPECT_EQ(quiet.errors, 0u);
  EXPECT_EQ(statuses_[1], "Up to date");  // nothing it skips counts as a change
  const Tree remote = remote_tree();
  EXPECT_EQ(remote.at("sub/f.txt"), "in a folder swapped for a link");
  EXPECT_FALSE(holds_content(remote, "sentinel"));
  EXPECT_FALSE(holds_content(remote, "sentinel in a folder"));
  EXPECT_EQ(remote.count("link-to-file") + remote.count("link-to-folder") + remote.count("swapped.txt"), 0u);
  EXPECT_EQ(base::read_file(outside / "sentinel").value_or(""), "sentinel");
}

TEST_F(PassSafety, AnInterruptedFirstPassKeepsWhatItDid) {
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(1000 + i) + ".txt";
    write_local(name, std::string(1024, static_cast<char>('a' + i % 26)) + name);
  }
  // About 4 files a second, so that hardly one finishes between the first record of progress,
  // a few seconds in, and the kill right after it.
  SyncConfig slow = config_;
  slow.upload_limit_bps = 4 << 10;
  const pid_t child = fork_pass(slow, nullptr, {});
  const fs::path journal = journal_path(config_.local_dir);
  int status = 0;
  while (!fs::exists(journal) && ::waitpid(child, &status, WNOHANG) == 0) std::this_thread::sleep_for(1ms);
  ::kill(child, SIGKILL);
  wait_for(child);
  const std::size_t recorded = load_journal(config_.local_dir).size();
  EXPECT_GT(recorded, 0u);
  EXPECT_LT(recorded, static_cast<std::size_t>(kFiles));

  const auto summary = completed_pass();
  // Only the upload under way when it was killed is decided again, and found equal there if it
  // arrived.
  EXPECT_TRUE(summary.conflict_copies.empty());
  EXPECT_GE(summary.uploaded, kFiles - recorded - 1);
  EXPECT_EQ(remote_tree(), local_tree());
  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
}

// The progress a killed pass recorded is taken by the next pass, up to its last whole record,
// whatever a kill left after it.
TEST_F(PassSafety, AKilledPassLeavesItsProgressUpToTheLastWholeRecord) {
  constexpr int kFiles = 60;
  const std::pair<const char*, std::string> tails[] = {
      {"as the kill left it", ""},
      {"a record cut short", R"(["f1059.txt",{"type":"fi)"},
      {"a line of zeros", std::string(40, '\0') + "\n"},
  };
  int number = 0;
  for (const auto& [name, tail] : tails) {
    SCOPED_TRACE(name);
    start_case("case " + std::to_string(++number));
    for (int i = 0; i < kFiles; ++i) {
      write_local("f" + std::to_string(1000 + i) + ".txt", std::string(1024, static_cast<char>('a' + i % 26)));
    }
    SyncConfig slow = config_;
    slow.upload_limit_bps = 4 << 10;
    const pid_t child = fork_pass(slow, nullptr, {});
    const fs::path progress = journal_progress_path(config_.local_dir);
    const auto records = [&] {
      const std::string text = base::read_file(progress).value_or("");
      return std::ranges::count(text, '\n') - 1;  // the first line names what they extend
    };
    int status = 0;
    while (records() < 5 && ::waitpid(child, &status, WNOHANG) == 0) std::this_thread::sleep_for(1ms);
    ::kill(child, SIGKILL);
    wait_for(child);
    const std::size_t recorded = load_journal(config_.local_dir).size();
    EXPECT_GE(recorded, 5u);
    EXPECT_LT(recorded, static_cast<std::size_t>(kFiles));
    std::ofstream(progress, std::ios::app | std::ios::binary) << tail;
    EXPECT_EQ(load_journal(config_.local_dir).size(), recorded);

    const auto summary = completed_pass();
    EXPECT_TRUE(errors_.empty()) << errors_[0];
    EXPECT_TRUE(summary.conflict_copies.empty());
    // Only the upload under way when it was killed is decided again, and found equal if it arrived.
    EXPECT_LE(summary.uploaded, kFiles - recorded);
    EXPECT_GE(summary.uploaded, kFiles - recorded - 1);
    EXPECT_FALSE(fs::exists(progress));
    EXPECT_EQ(remote_tree(), local_tree());
    completed_pass();
    EXPECT_EQ(statuses_[1], "Up to date");
  }
}

// Files transferred since the last record of progress are planned again against the older
// journal: both sides changed, and each is found equal there, not a conflict.
TEST_F(PassSafety, APassKilledAtAnyMomentLeavesNoCopiesOfEqualContent) {
  constexpr int kUploads = 200, kDownloads = 40;
  struct Moment {
    const char* name;
    std::string before_action;  // killed by itself on this action's event; empty: by the test
  };
  const Moment moments[] = {
      {"before any progress is recorded", "upload up 1100.txt"},
      {"after a record of progress", "download down/20.txt"},
      {"after the last transfer", "deleteRemote gone.txt"},
      {"once the last action is done on both sides", ""},
  };
  int number = 0;
  for (const auto& moment : moments) {
    SCOPED_TRACE(moment.name);
    start_case("case " + std::to_string(++number));
    write_local("gone.txt", "deleted here before the pass, so its deletion there is the last action");
    write_local("kept.txt", "kept, so that one deletion is not all of what was synced");
    completed_pass();
    fs::remove(local("gone.txt"));
    for (int i = 0; i < kUploads; ++i) write_local("up " + std::to_string(1000 + i) + ".txt", "up " + std::to_string(i));
    for (int i = 0; i < kDownloads; ++i) put_remote("down/" + std::to_string(i) + ".txt", "down " + std::to_string(i));

    SyncCallbacks killed;
    killed.on_event = [&](std::string_view kind, std::string_view path) {
      if (std::string(kind) + " " + std::string(path) == moment.before_action) ::kill(::getpid(), SIGKILL);
    };
    const pid_t child = fork_pass(config_, nullptr, killed);
    if (moment.before_action.empty()) {
      // Killed as soon as both sides hold what the pass was to do, whether or not its end is
      // recorded yet.
      const fs::path there = remote_on_disk(env("ORVIX_TEST_DAV_DATA"));
      const auto count_in = [](const fs::path& folder) {
        std::error_code missing;
        return std::distance(fs::directory_iterator(folder, missing), fs::directory_iterator());
      };
      int status = 0;
      while ((fs::exists(there / "gone.txt") || count_in(local("down")) < kDownloads) &&
             ::waitpid(child, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(1ms);
      }
      ::kill(child, SIGKILL);
    }
    const int status = wait_for(child);
    if (!moment.before_action.empty()) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }

    const auto summary = completed_pass();
    EXPECT_TRUE(summary.conflict_copies.empty()) << summary.conflict_copies[0];
    EXPECT_TRUE(errors_.empty()) << errors_[0];
    const Tree tree = local_tree();
    EXPECT_EQ(tree.size(), kUploads + kDownloads + 2u);  // and the folder "down" and kept.txt
    EXPECT_EQ(tree_on_disk(remote_on_disk(env("ORVIX_TEST_DAV_DATA"))), tree);
    completed_pass();
    EXPECT_EQ(statuses_[1], "Up to date");
  }
}

TEST_F(PassSafety, AFileChangedWhileItIsSentIsSentAgain) {
  const std::string content(256 << 10, 'x');
  for (const std::string name : {"grown.bin", "rewritten.bin", "shrunk.bin"}) write_local(name, content);
  // Two seconds per file; the edit falls early in it.
  config_.upload_limit_bps = 128 << 10;
  std::vector<std::thread> editors;
  on_action = [&](std::string_view, std::string_view path) {
    editors.emplace_back([file = local(std::string(path)), name = std::string(path)] {
      std::this_thread::sleep_for(200ms);
      if (name == "grown.bin") std::ofstream(file, std::ios::app) << "more";
      if (name == "rewritten.bin") std::fstream(file, std::ios::in | std::ios::out | std::ios::binary) << "yyyy";
      if (name == "shrunk.bin") fs::resize_file(file, 1000);
    });
  };
  completed_pass();
  for (auto& editor : editors) editor.join();
  EXPECT_EQ(errors_, (Lines{"upload grown.bin: local file changed during sync",
                            "upload rewritten.bin: local file changed during sync",
                            "upload shrunk.bin: local file changed during sync"}));

  on_action = nullptr;
  config_.upload_limit_bps = 0;
  completed_pass();
  EXPECT_EQ(actions_, (Lines{"upload grown.bin", "upload rewritten.bin", "upload shrunk.bin"}));
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  EXPECT_EQ(remote_tree(), local_tree());
  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
}

TEST_F(PassSafety, NamesTheServerCannotHoldAreReportedOnceAndLongCopiesFit) {
  write_local("a\\b.txt", "backslash");
  write_local("back\\slash/f.txt", "inside");
  write_local("plain.txt", "plain");
  const std::string long_name = std::string(240, 'n') + ".txt";
  write_local(long_name, "here");
  put_remote(long_name, "there");

  const auto summary = completed_pass();
  EXPECT_EQ(errors_, (Lines{"mkdirRemote back\\slash: " + kNoBackslash, "upload a\\b.txt: " + kNoBackslash,
                            "upload back\\slash/f.txt: " + kNoBackslash}));
  ASSERT_EQ(summary.conflict_copies.size(), 1u);
  const std::string copy = summary.conflict_copies[0];
  EXPECT_EQ(copy.size(), 255u);
  EXPECT_TRUE(copy.starts_with(std::string(219, 'n') + " (conflict ")) << copy;
  EXPECT_EQ(remote_tree(), (Tree{{long_name, "there"}, {copy, "here"}, {"plain.txt", "plain"}}));

  const auto again = completed_pass();
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  EXPECT_EQ(again.errors, 0u);
  EXPECT_EQ(statuses_[1], "Up to date");
  EXPECT_EQ(local_tree().at("back\\slash/f.txt"), "inside");
  EXPECT_EQ(remote_tree().size(), 3u);
}

TEST_F(PassSafety, ALocalFileAlreadyGoneCountsAsDeleted) {
  write_local("g.txt", "g");
  write_local("keep.txt", "kept");
  write_local("d/h.txt", "h");
  completed_pass();
  delete_remote("g.txt");
  delete_remote("d");
  on_action = [&](std::string_view, std::string_view path) { fs::remove_all(local(std::string(path))); };
  const auto summary = completed_pass();
  EXPECT_EQ(actions_, (Lines{"deleteLocal d/h.txt", "deleteLocal d", "deleteLocal g.txt"}));
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  EXPECT_EQ(summary.deleted_local, 3u);
  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
  EXPECT_EQ(remote_tree(), (Tree{{"keep.txt", "kept"}}));
}

// Runs `body` in a child process with a mount namespace of its own, in which a tmpfs of the
// given size is mounted on each folder, and gives the lines it wrote; none when no such
// namespace can be made here.
std::optional<Lines> in_private_mounts(const fs::path& report, const std::vector<std::pair<fs::path, std::string>>& tmpfs,
                                       const std::function<void(std::ostream&)>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    for (const auto& [folder, size] : tmpfs) {
      fs::create_directories(folder);
      if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) ::_exit(77);
    }
    std::ofstream out(report);
    body(out);
    out.close();
    ::_exit(0);
  }
  const int status = wait_for(child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  Lines lines;
  std::istringstream in(base::read_file(report).value_or(""));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Short content as it is, long content by its size.
std::string shown(const std::string& content) {
  return content.size() <= 64 ? content : std::to_string(content.size()) + " bytes";
}

// A tmpfs inside the sync folder: the download's temporary file lies in the metadata folder on
// the other file system.
TEST_F(PassSafety, DownloadsLandOnAnotherFileSystemInsideTheSyncFolder) {
  put_remote("mnt/a.txt", "downloaded");
  put_remote("mnt/new/b.txt", "into a new folder");
  put_remote("mnt/c.txt", "the server's c");
  const auto lines = in_private_mounts(temp_ / "report", {{local("mnt"), "16m"}}, [&](std::ostream& out) {
    write_local("mnt/c.txt", "the local c");
    const auto first = pass();
    out << "first " << (first ? "done" : first.error()) << "\n";
    for (const auto& error : errors_) out << "error " << error << "\n";
    for (const auto& [path, content] : local_tree()) out << "local " << path << "=" << content << "\n";
    // Replaced across the file systems, a read-only file stays read-only.
    ::chmod(local("mnt/a.txt").c_str(), 0444);
    put_remote("mnt/a.txt", "changed there");
    const auto second = pass();
    struct stat info {};
    ::stat(local("mnt/a.txt").c_str(), &info);
    out << "second " << (second ? statuses_[1] : second.error()) << ", mode " << std::oct << (info.st_mode & 0777)
        << std::dec << ", " << local_tree()["mnt/a.txt"] << "\n";
    const auto third = pass();
    out << "third " << (third ? statuses_[1] : third.error()) << "\n";
  });
  if (!lines) GTEST_SKIP() << "no private mount namespace with a tmpfs here (needs root and unshare)";
  ASSERT_EQ(lines->size(), 9u) << ::testing::PrintToString(*lines);
  EXPECT_EQ((*lines)[0], "first done");
  EXPECT_EQ((*lines)[1], "local mnt=" + kFolder);
  EXPECT_EQ((*lines)[2], "local mnt/a.txt=downloaded");
  EXPECT_TRUE((*lines)[3].starts_with("local mnt/c (conflict ") && (*lines)[3].ends_with(").txt=the local c"))
      << (*lines)[3];
  EXPECT_EQ((*lines)[4], "local mnt/c.txt=the server's c");
  EXPECT_EQ((*lines)[5], "local mnt/new=" + kFolder);
  EXPECT_EQ((*lines)[6], "local mnt/new/b.txt=into a new folder");
  EXPECT_EQ((*lines)[7], "second Applying 1 change(s)\u2026, mode 444, changed there");
  EXPECT_EQ((*lines)[8], "third Up to date");
  EXPECT_FALSE(fs::exists(local(".orvix-sync/download.part")));
}

// Two processes syncing one folder (a restart onto a new address, the program started twice)
// would send the same files and trip over each other's work: while one pass runs, a pass in
// another process ends at once and changes nothing.
TEST_F(PassSafety, OnePassAtATimeInAFolderAcrossProcesses) {
  write_local("big.bin", std::string(1 << 20, 'b'));
  write_local("small.txt", "small");
  SyncConfig slow = config_;
  slow.upload_limit_bps = 256 << 10;  // the big file takes a few seconds
  int started[2];
  ASSERT_EQ(::pipe(started), 0);
  SyncCallbacks tell;
  tell.on_event = [&](std::string_view kind, std::string_view) {
    if (kind == "upload") (void)!::write(started[1], "u", 1);
  };
  const pid_t child = fork_pass(slow, nullptr, tell);
  ::close(started[1]);
  char byte = 0;
  ASSERT_EQ(::read(started[0], &byte, 1), 1);  // the child's pass is sending

  const auto second = pass();
  ::close(started[0]);
  EXPECT_EQ(second ? "" : second.error(), "another sync pass is running on this folder");
  EXPECT_TRUE(statuses_.empty()) << statuses_[0];
  const int status = wait_for(child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const Tree tree = local_tree();
  EXPECT_EQ(tree, (Tree{{"big.bin", std::string(1 << 20, 'b')}, {"small.txt", "small"}}));
  EXPECT_EQ(remote_tree(), tree);
  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
}

// A save cut short by a kill leaves its temporary file beside the record; the next pass that
// holds the folder's lock removes such files, and only those: never while another holds it.
TEST_F(PassSafety, APassRemovesTheTemporaryFilesOfSavesCutShort) {
  write_local("a.txt", "a");
  completed_pass();
  const fs::path records = fs::path(config_.local_dir) / ".orvix-sync";
  const Lines unfinished{".journal.json.tmp-0123456789ab", ".activity.json.tmp-a1b2c3d4e5f6",
                         ".pairing.json.tmp-ffffffffffff", ".conflicts.json.tmp-000000000000"};
  const Lines others{"journal.json.tmp-0123456789ab", ".journal.json.tmp-", ".journal.json.tmp-notes",
                     ".notes.json.tmp-0123456789ab", ".journal.json.tmp-0123456789ab.keep", "mine.txt"};
  for (const auto& names : {unfinished, others}) {
    for (const auto& name : names) std::ofstream(records / name) << "left";
  }
  {
    const auto held = lock_sync_folder(config_.local_dir);
    ASSERT_TRUE(held.has_value()) << held.error();
    const auto refused = pass();
    EXPECT_EQ(refused ? "" : refused.error(), "another sync pass is running on this folder");
    for (const auto& name : unfinished) EXPECT_TRUE(fs::exists(records / name)) << name;
  }
  completed_pass();
  for (const auto& name : unfinished) EXPECT_FALSE(fs::exists(records / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(fs::exists(records / name)) << name;
  EXPECT_EQ(load_journal(config_.local_dir).size(), 1u);
  EXPECT_EQ(statuses_[1], "Up to date");
}

// Where the server's version of a conflict finds no room, the local file stays at its path,
// and the conflict is made once there is room.
TEST_F(PassSafety, AConflictWithoutRoomForTheServersVersionLeavesTheLocalFileInPlace) {
  struct Case {
    const char* name;
    std::string mounted;  // the folder on a small file system of its own
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      // The server's version cannot even be fetched.
      {"the sync folder full", "", "a.txt", "conflict a.txt: No space left on device"},
      // Fetched, but not placed: the path lies on another file system than the metadata folder.
      {"a folder inside full", "mnt", "mnt/c.txt", "conflict mnt/c.txt: No space left on device"},
  };
  const std::string theirs(256 << 10, 't');
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_case("case " + std::to_string(++number));
    put_remote(c.path, theirs);
    const fs::path small = local(c.mounted);
    const auto lines = in_private_mounts(temp_ / "report", {{small, "128k"}}, [&](std::ostream& out) {
      write_local(c.path, "the local version");
      const auto show = [&](const char* when) {
        for (const auto& [path, content] : local_tree()) out << when << " " << path << "=" << shown(content) << "\n";
      };
      const auto full = pass();
      out << (full ? "done" : full.error()) << "\n";
      for (const auto& error : errors_) out << error << "\n";
      show("full");
      out << "part " << fs::exists(local(".orvix-sync/download.part")) << "\n";
      ::mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=4m");
      const auto roomy = pass();
      out << (roomy ? "done" : roomy.error()) << "\n";
      show("roomy");
    });
    if (!lines) GTEST_SKIP() << "no private mount namespace with a tmpfs here (needs root and unshare)";
    Lines expected{"done", c.error};
    if (!c.mounted.empty()) expected.push_back("full " + c.mounted + "=" + kFolder);
    expected.push_back("full " + c.path + "=the local version");
    expected.push_back("part 0");
    expected.push_back("done");
    if (!c.mounted.empty()) expected.push_back("roomy " + c.mounted + "=" + kFolder);
    ASSERT_EQ(lines->size(), expected.size() + 2) << ::testing::PrintToString(*lines);
    EXPECT_EQ(Lines(lines->begin(), lines->begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    // The local version in its copy, the server's at the path.
    const std::string stem = c.path.substr(0, c.path.rfind('.'));
    EXPECT_TRUE((*lines)[expected.size()].starts_with("roomy " + stem + " (conflict ") &&
                (*lines)[expected.size()].ends_with(").txt=the local version"))
        << (*lines)[expected.size()];
    EXPECT_EQ((*lines)[expected.size() + 1], "roomy " + c.path + "=" + shown(theirs));
  }
}

}  // namespace
}  // namespace orvix::sync
