// Passes that meet trouble: a server that stops, refuses a write, forgets the login or is
// not a WebDAV server at all; local changes in the middle of a pass; a crash. In each case
// both sides are listed afterwards, and no content may be missing from them.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "sync/src/local/local_scan.hpp"
#include "sync/src/records/metadata_files.hpp"
#include "sync/tests/http_responder.hpp"
#include "sync/tests/pass_fixture.hpp"

namespace orvix::sync {
namespace {

using PassFault = PassFixture;
using Lines = std::vector<std::string>;

constexpr uid_t kNobody = 65534;

// Every content of `before` is still in `after`, at its own path or in a conflict copy.
void expect_all_content_kept(const Tree& before, const Tree& after) {
  for (const auto& [path, content] : before) {
    bool found = false;
    for (const auto& [other, kept] : after) found = found || kept == content;
    EXPECT_TRUE(found) << path << " lost its content \"" << content << "\"";
  }
}

void chown_tree(const fs::path& root, uid_t uid, gid_t gid) {
  ::lchown(root.c_str(), uid, gid);
  for (const auto& entry : fs::recursive_directory_iterator(root)) ::lchown(entry.path().c_str(), uid, gid);
}

TEST_F(PassFault, TheServerStoppingInTheMiddleOfAPassLosesNothing) {
  PrivateServer& server = use_private_server();
  write_local("base.txt", "base");
  completed_pass();
  write_local("u1.txt", "one");
  write_local("u2.txt", "two");
  write_local("u3.txt", "three");
  put_remote("r1.txt", "remote one");
  const Tree before = local_tree();
  const std::string journal = base::read_file(journal_path(config_.local_dir)).value();

  int uploads = 0;
  on_action = [&](std::string_view kind, std::string_view) {
    if (kind == "upload" && ++uploads == 2) server.stop();
  };
  const auto stopped = pass();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().starts_with("error sending PROPFIND request to " + server.url())) << stopped.error();
  EXPECT_EQ(actions_, (Lines{"download r1.txt", "upload u1.txt", "upload u2.txt", "upload u3.txt"}));
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_TRUE(errors_[0].starts_with("upload u2.txt: error sending PUT request to ")) << errors_[0];

  Tree expected = before;
  expected["r1.txt"] = "remote one";
  EXPECT_EQ(local_tree(), expected);
  EXPECT_EQ(tree_on_disk(remote_on_disk(server.data())),
            (Tree{{"base.txt", "base"}, {"r1.txt", "remote one"}, {"u1.txt", "one"}}));
  EXPECT_EQ(base::read_file(journal_path(config_.local_dir)).value(), journal);  // no end state recorded

  on_action = nullptr;
  server.resume();
  completed_pass();
  const Tree after = local_tree();
  EXPECT_EQ(remote_tree(), after);
  expect_all_content_kept(expected, after);
  for (const auto& [path, content] : expected) EXPECT_EQ(after.at(path), content) << path;
}

TEST_F(PassFault, AWriteTheServerRefusesFailsOnlyThatUploadAndKeepsItsJournalEntry) {
  write_local("locked/old.txt", "old");
  write_local("open.txt", "open");
  completed_pass();
  const Journal journal_before = load_journal(config_.local_dir);

  // Apache answers 500 to a PUT into a folder its workers cannot write to.
  const fs::path locked = remote_on_disk(env("ORVIX_TEST_DAV_DATA")) / "locked";
  const passwd* web = ::getpwnam("www-data");
  ASSERT_NE(web, nullptr);
  ASSERT_EQ(::chown(locked.c_str(), 0, 0), 0);
  write_local("locked/old.txt", "old, edited");
  write_local("locked/new.txt", "new");
  write_local("open.txt", "open, edited");

  const auto summary = completed_pass();
  ::chown(locked.c_str(), web->pw_uid, web->pw_gid);
  EXPECT_EQ(errors_, (Lines{"upload locked/new.txt: PUT locked/new.txt: 500",
                            "upload locked/old.txt: PUT locked/old.txt: 500"}));
  EXPECT_EQ(summary.uploaded, 1u);
  EXPECT_EQ(summary.errors, 2u);
  EXPECT_EQ(std::count_if(summary.activity.begin(), summary.activity.end(),
                          [](const ActivityEntry& e) { return e.kind == "error" && e.path.empty(); }),
            2);
  EXPECT_EQ(remote_tree(), (Tree{{"locked", kFolder}, {"locked/old.txt", "old"}, {"open.txt", "open, edited"}}));
  const Journal journal = load_journal(config_.local_dir);
  EXPECT_EQ(journal.at("locked/old.txt"), journal_before.at("locked/old.txt"));
  EXPECT_FALSE(journal.contains("locked/new.txt"));
  EXPECT_NE(journal.at("open.txt"), journal_before.at("open.txt"));

  // The next pass still knows the local edit is newer than the server's version.
  completed_pass();
  EXPECT_EQ(actions_, (Lines{"upload locked/new.txt", "upload locked/old.txt"}));
  EXPECT_EQ(remote_tree(), local_tree());
}

TEST_F(PassFault, ALoginRefusedAfterTheListingChangesNothing) {
  PrivateServer& server = use_private_server();
  write_local("a", "a");
  completed_pass();
  write_local("a", "a edited");
  write_local("b", "b");
  put_remote("c", "c");
  const Tree local_before = local_tree();
  const std::string journal = base::read_file(journal_path(config_.local_dir)).value();

  on_action = [&](std::string_view, std::string_view) { server.set_password(kPrivateUser, "changed-pw"); };
  const auto refused = pass();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "PROPFIND : 401");
  EXPECT_EQ(errors_, (Lines{"upload a: PUT a: 401", "upload b: PUT b: 401", "download c: GET c: 401"}));
  EXPECT_EQ(local_tree(), local_before);
  EXPECT_EQ(tree_on_disk(remote_on_disk(server.data())), (Tree{{"a", "a"}, {"c", "c"}}));
  EXPECT_EQ(base::read_file(journal_path(config_.local_dir)).value(), journal);

  on_action = nullptr;
  server.set_password(kPrivateUser, kPrivatePassword);
  completed_pass();
  EXPECT_EQ(local_tree(), (Tree{{"a", "a edited"}, {"b", "b"}, {"c", "c"}}));
  EXPECT_EQ(remote_tree(), local_tree());
}

TEST_F(PassFault, AWebPageInsteadOfAListingEndsThePassBeforeAnyAction) {
  // Apache answers every PROPFIND with a multistatus; this stands for a login portal or a
  // proxy's page in front of the server, answering 200 with HTML.
  const std::string page = "<html><body>Please log in</body></html>";
  orvix::testing::HttpResponder responder(
      [&](const std::string&) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
               "\r\n\r\n" + page;
      },
      true);
  config_.server_url = responder.url();
  config_.remote_base = "";
  write_local("a.txt", "a");
  write_local("d/b.txt", "b");
  // As if the last pass had synced both with this server: an empty listing would now read
  // as "everything deleted on the server".
  const RemoteListing synced{{"a.txt", {"a.txt", "e1", 1, false}}, {"d", {"d", "", 0, true}},
                             {"d/b.txt", {"d/b.txt", "e2", 1, false}}};
  ASSERT_TRUE(save_journal(config_.local_dir, build_journal(synced, scan_local(config_.local_dir).entries)));
  ASSERT_TRUE(save_pairing(config_.local_dir, {config_.server_url, config_.email, ""}));
  const Tree before = local_tree();

  const auto result = pass();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "PROPFIND : 200 (no multistatus)");
  EXPECT_EQ(statuses_, (Lines{"Scanning\u2026"}));
  EXPECT_TRUE(actions_.empty());
  EXPECT_EQ(local_tree(), before);
}

TEST_F(PassFault, ALocalChangeBetweenTheScanAndTheActionIsKept) {
  for (const std::string path : {"f.txt", "g.txt", "d/a.txt", "v.txt"}) write_local(path, "v1");
  completed_pass();
  put_remote("f.txt", "remote v2 of f");
  delete_remote("g.txt");
  delete_remote("d");
  put_remote("n.txt", "remote n");
  put_remote("v.txt", "remote v2 of v");
  write_local("v.txt", "local v2 of v");

  const std::map<std::string, std::function<void()>> edits{
      {"download f.txt", [&] { write_local("f.txt", "local edit of f"); }},
      {"download n.txt", [&] { write_local("n.txt", "local n"); }},
      {"conflict v.txt", [&] { fs::remove(local("v.txt")); }},
      {"deleteLocal d", [&] { write_local("d/new.txt", "new in d"); }},
      {"deleteLocal g.txt", [&] { write_local("g.txt", "local edit of g"); }},
  };
  on_action = [&](std::string_view kind, std::string_view path) {
    if (const auto edit = edits.find(std::string(kind) + " " + std::string(path)); edit != edits.end()) edit->second();
  };
  const auto summary = completed_pass();
  EXPECT_EQ(actions_, (Lines{"download f.txt", "download n.txt", "conflict v.txt", "deleteLocal d/a.txt",
                             "deleteLocal d", "deleteLocal g.txt"}));
  EXPECT_EQ(errors_, (Lines{"download f.txt: local file changed during sync",
                            "download n.txt: local file changed during sync",
                            "deleteLocal d: local file changed during sync",
                            "deleteLocal g.txt: local file changed during sync"}));
  // The conflict whose local file went away just takes the server's version.
  EXPECT_EQ(summary.conflicts, 1u);
  EXPECT_TRUE(summary.conflict_copies.empty());
  EXPECT_TRUE(summary.conflict_records.empty());
  const Tree after_first = local_tree();
  EXPECT_EQ(after_first, (Tree{{"f.txt", "local edit of f"}, {"n.txt", "local n"}, {"v.txt", "remote v2 of v"},
                               {"d", kFolder}, {"d/new.txt", "new in d"}, {"g.txt", "local edit of g"}}));

  on_action = nullptr;
  completed_pass();
  const Tree tree = local_tree();
  EXPECT_EQ(remote_tree(), tree);
  expect_all_content_kept(after_first, tree);
  EXPECT_EQ(tree.at("f.txt"), "remote v2 of f");
  EXPECT_EQ(tree.at("n.txt"), "remote n");
  EXPECT_EQ(tree.size(), after_first.size() + 2);  // two conflict copies
}

TEST_F(PassFault, ChangesMadeWhileAPassRunsAreLeftForTheNextPass) {
  for (const std::string path : {"a.txt", "b.txt", "c.txt"}) write_local(path, path + " v1");
  completed_pass();
  put_remote("b.txt", "b v2 from the server");
  write_local("y.txt", "y new");
  write_local("z.txt", "z new");

  // After the pass has looked at both sides, and after it transferred b.txt and y.txt.
  on_action = [&](std::string_view kind, std::string_view path) {
    if (kind != "upload" || path != "z.txt") return;
    write_local("a.txt", "a edited here meanwhile");
    put_remote("c.txt", "c edited there meanwhile");
    write_local("b.txt", "b edited here right after its download");
    write_local("y.txt", "y edited here right after its upload");
    write_local("n.txt", "n made here meanwhile");
    put_remote("n.txt", "n made there meanwhile");
    put_remote("newdir/f", "a new folder there");
  };
  completed_pass();
  EXPECT_EQ(actions_, (Lines{"download b.txt", "upload y.txt", "upload z.txt"}));

  on_action = nullptr;
  completed_pass();
  EXPECT_EQ(actions_, (Lines{"mkdirLocal newdir", "upload a.txt", "upload b.txt", "download c.txt", "upload y.txt",
                             "conflict n.txt", "download newdir/f"}));
  EXPECT_TRUE(errors_.empty()) << errors_[0];
  const Tree tree = local_tree();
  EXPECT_EQ(remote_tree(), tree);
  const auto n_copies = copies_of(tree, "n", ".txt");
  ASSERT_EQ(n_copies.size(), 1u);
  EXPECT_EQ(tree, (Tree{{"a.txt", "a edited here meanwhile"}, {"b.txt", "b edited here right after its download"},
                        {"c.txt", "c edited there meanwhile"}, {"y.txt", "y edited here right after its upload"},
                        {"z.txt", "z new"}, {"n.txt", "n made there meanwhile"}, {n_copies[0], "n made here meanwhile"},
                        {"newdir", kFolder}, {"newdir/f", "a new folder there"}}));
  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
}

TEST_F(PassFault, AFileFetchedFromAFolderThatIsThenDeletedThereComesBack) {
  write_local("gone/old.txt", "old");
  completed_pass();
  fs::remove_all(local("gone"));
  put_remote("gone/new.txt", "arrived there");

  completed_pass();
  EXPECT_EQ(actions_, (Lines{"download gone/new.txt", "deleteRemote gone/old.txt", "deleteRemote gone"}));
  EXPECT_FALSE(load_journal(config_.local_dir).contains("gone/new.txt"));
  completed_pass();
  EXPECT_EQ(actions_, (Lines{"mkdirRemote gone", "upload gone/new.txt"}));
  EXPECT_EQ(remote_tree(), (Tree{{"gone", kFolder}, {"gone/new.txt", "arrived there"}}));
  EXPECT_EQ(local_tree(), remote_tree());
}

TEST_F(PassFault, APipeInTheFolderFailsItsUploadInsteadOfHangingThePass) {
  write_local("a.txt", "a");
  ASSERT_EQ(::mkfifo(local("pipe").c_str(), 0600), 0);
  const auto summary = completed_pass();
  EXPECT_EQ(actions_, (Lines{"upload a.txt", "upload pipe"}));
  EXPECT_EQ(errors_, (Lines{"upload pipe: Invalid argument"}));
  EXPECT_EQ(remote_tree(), (Tree{{"a.txt", "a"}}));
}

TEST_F(PassFault, ACrashBetweenTwoActionsLosesNothing) {
  write_local("keep.txt", "keep");
  write_local("edit.txt", "v1");
  completed_pass();
  write_local("edit.txt", "v2 local");
  write_local("new1.txt", "n1");
  write_local("new2.txt", "n2");
  put_remote("r1.txt", "r1");
  put_remote("r2.txt", "r2");
  Tree before = local_tree();
  before["r1.txt"] = "r1";
  before["r2.txt"] = "r2";

  // Killed before its third action: two uploads done, nothing recorded.
  int actions = 0;
  SyncCallbacks crashing;
  crashing.on_event = [&](std::string_view kind, std::string_view) {
    if (kind != "error" && ++actions == 3) ::kill(::getpid(), SIGKILL);
  };
  const int status = wait_for(fork_pass(config_, nullptr, crashing));
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(remote_tree(), (Tree{{"keep.txt", "keep"}, {"edit.txt", "v2 local"}, {"new1.txt", "n1"},
                                 {"r1.txt", "r1"}, {"r2.txt", "r2"}}));

  // Planned against the older journal, the transferred files count as changed on both sides.
  completed_pass();
  const Tree after = local_tree();
  EXPECT_EQ(remote_tree(), after);
  for (const auto& [path, content] : before) EXPECT_EQ(after.at(path), content) << path;
  EXPECT_EQ(copies_of(after, "edit", ".txt").size(), 1u);
  EXPECT_EQ(copies_of(after, "new1", ".txt").size(), 1u);
}

TEST_F(PassFault, ADownloadCutShortByACrashLeavesNothingBehind) {
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  put_remote("big.bin", big);
  const fs::path part = local(".orvix-sync/download.part");

  SyncConfig slow = config_;
  slow.download_limit_bps = 64 << 10;
  const pid_t child = fork_pass(slow, nullptr, {});
  // Killed once the first bytes are in, unless it ended by itself (which fails below).
  std::error_code unknown;
  int status = 0;
  while ((fs::file_size(part, unknown) == 0 || unknown) && ::waitpid(child, &status, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child, SIGKILL);
  wait_for(child);
  EXPECT_FALSE(fs::exists(local("big.bin")));
  EXPECT_TRUE(fs::exists(part));

  delete_remote("big.bin");
  completed_pass();
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(local_tree().empty());
}

TEST_F(PassFault, AFolderIsNotDeletedOverContentThatFailedToSync) {
  write_local("dl/a.txt", "a");
  write_local("dr/b.txt", "b");
  completed_pass();
  // Deleted on the server, while something new arrived here...
  delete_remote("dl");
  write_local("dl/new.txt", "new here");
  // ...and deleted here, while something the pass cannot fetch arrived there.
  fs::remove_all(local("dr"));
  put_remote("dr/n.txt", "new there");
  const fs::path unreadable = remote_on_disk(env("ORVIX_TEST_DAV_DATA")) / "dr/n.txt";
  ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
  // A new folder on the server whose local creation fails.
  put_remote("mk/f", "in mk");
  on_action = [&](std::string_view kind, std::string_view path) {
    if (kind == "mkdirLocal" && path == "mk") write_local("mk", "in the way");
  };

  completed_pass();
  EXPECT_EQ(errors_, (Lines{"mkdirLocal mk: File exists", "upload dl/new.txt: PUT dl/new.txt: 409",
                            "download dr/n.txt: GET dr/n.txt: 403", "download mk/f: Not a directory"}));
  EXPECT_EQ(actions_, (Lines{"mkdirLocal mk", "upload dl/new.txt", "download dr/n.txt", "download mk/f",
                             "deleteLocal dl/a.txt", "deleteRemote dr/b.txt", "deleteLocal dl", "deleteRemote dr"}));
  EXPECT_EQ(local_tree().at("dl/new.txt"), "new here");
  EXPECT_EQ(tree_on_disk(remote_on_disk(env("ORVIX_TEST_DAV_DATA"))),
            (Tree{{"dr", kFolder}, {"dr/n.txt", "new there"}, {"mk", kFolder}, {"mk/f", "in mk"}}));
  EXPECT_FALSE(load_journal(config_.local_dir).contains("mk"));

  // Once the obstacles are gone, the content reaches the other side, and the server's new
  // folder is created here instead of being taken for deleted here.
  ASSERT_EQ(::chmod(unreadable.c_str(), 0644), 0);
  fs::remove(local("mk"));
  on_action = nullptr;
  completed_pass();
  EXPECT_NE(std::find(actions_.begin(), actions_.end(), "mkdirLocal mk"), actions_.end());
  completed_pass();
  const Tree tree = local_tree();
  EXPECT_EQ(remote_tree(), tree);
  EXPECT_EQ(tree, (Tree{{"dl", kFolder}, {"dl/new.txt", "new here"}, {"dr", kFolder}, {"dr/n.txt", "new there"},
                        {"mk", kFolder}, {"mk/f", "in mk"}}));
}

TEST_F(PassFault, WhatTheScanCouldNotReadIsNotDeletedOnTheServer) {
  write_local("locked/secret.txt", "secret");
  write_local("locked/sub/deeper.txt", "deeper");
  write_local("open.txt", "open");
  completed_pass();
  const Tree remote_before = remote_tree();
  const Journal journal_before = load_journal(config_.local_dir);

  // Root reads every folder, so this pass runs as "nobody", for whom "locked" is closed.
  ::chmod(temp_.path().c_str(), 0755);
  chown_tree(config_.local_dir, kNobody, kNobody);
  ASSERT_EQ(::chmod(local("locked").c_str(), 0), 0);
  const auto become_nobody = [] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
  };
  const int status = wait_for(fork_pass(config_, become_nobody, {}));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(remote_tree(), remote_before);
  const Journal journal = load_journal(config_.local_dir);
  for (const std::string path : {"locked/secret.txt", "locked/sub", "locked/sub/deeper.txt"}) {
    ASSERT_TRUE(journal.contains(path)) << path;
    EXPECT_EQ(journal.at(path), journal_before.at(path)) << path;
  }

  ASSERT_EQ(::chmod(local("locked").c_str(), 0755), 0);
  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
}

}  // namespace
}  // namespace orvix::sync
