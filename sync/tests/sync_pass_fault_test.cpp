// Passes that meet trouble: a server that stops, refuses a write, forgets the login or is
// not a WebDAV server at all; local changes in the middle of a pass; a crash. In each case
// both sides are listed afterwards, and no content may be missing from them.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "sync/src/local/local_scan.hpp"
#include "sync/src/records/metadata_files.hpp"
#include "sync/tests/http_responder.hpp"
#include "sync/tests/pass_fixture.hpp"

namespace orvix::sync {
namespace {

class PassFault : public PassFixture {
 protected:
  // a.txt and d/b.txt here, and a journal as if the last pass had synced them and the folder d
  // with the server at `url` (ETags e1 and e2): a listing that came back short would read as
  // deletions on the server.
  void as_if_synced_with(const std::string& url) {
    config_.server_url = url;
    config_.remote_base = "";
    write_local("a.txt", "a");
    write_local("d/b.txt", "b");
    const RemoteListing synced{{"a.txt", {"a.txt", "e1", 1, false}}, {"d", {"d", "", 0, true}},
                               {"d/b.txt", {"d/b.txt", "e2", 1, false}}};
    ASSERT_TRUE(save_journal(config_.local_dir, build_journal(synced, scan_local(config_.local_dir).entries)));
    ASSERT_TRUE(save_pairing(config_.local_dir, {config_.server_url, config_.email, ""}));
  }
};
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
  const auto stopped = completed_pass();
  EXPECT_EQ(stopped.errors, 2u);
  EXPECT_EQ(actions_, (Lines{"download r1.txt", "upload u1.txt", "upload u2.txt", "upload u3.txt"}));
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_TRUE(errors_[0].starts_with("upload u2.txt: error sending PUT request to ")) << errors_[0];

  Tree expected = before;
  expected["r1.txt"] = "remote one";
  EXPECT_EQ(local_tree(), expected);
  EXPECT_EQ(tree_on_disk(remote_on_disk(server.data())),
            (Tree{{"base.txt", "base"}, {"r1.txt", "remote one"}, {"u1.txt", "one"}}));
  // What was done is recorded; the failed uploads are not.
  const Journal progress = load_journal(config_.local_dir);
  EXPECT_NE(base::read_file(journal_path(config_.local_dir)).value(), journal);
  EXPECT_TRUE(progress.contains("r1.txt"));
  EXPECT_TRUE(progress.contains("u1.txt"));
  EXPECT_FALSE(progress.contains("u2.txt"));
  EXPECT_FALSE(progress.contains("u3.txt"));

  on_action = nullptr;
  server.resume();
  completed_pass();
  EXPECT_EQ(actions_, (Lines{"upload u2.txt", "upload u3.txt"}));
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
  const auto refused = completed_pass();
  EXPECT_EQ(refused.errors, 3u);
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
  as_if_synced_with(responder.url());
  const Tree before = local_tree();

  const auto result = pass();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "PROPFIND the server folder: 200 (no multistatus)");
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

TEST_F(PassFault, AFileFetchedFromAFolderThatIsThenDeletedThereStaysOnBothSides) {
  write_local("gone/old.txt", "old");
  write_local("keep.txt", "kept");
  completed_pass();
  fs::remove_all(local("gone"));
  put_remote("gone/new.txt", "arrived there");

  // The folder holds the file it fetched, so its deletion there is held back.
  completed_pass();
  EXPECT_EQ(actions_, (Lines{"download gone/new.txt", "deleteRemote gone/old.txt", "deleteRemote gone"}));
  EXPECT_EQ(errors_, (Lines{"deleteRemote gone: server file changed during sync"}));
  EXPECT_TRUE(load_journal(config_.local_dir).contains("gone/new.txt"));
  completed_pass();
  EXPECT_TRUE(actions_.empty()) << actions_[0];
  EXPECT_EQ(remote_tree(), (Tree{{"gone", kFolder}, {"gone/new.txt", "arrived there"}, {"keep.txt", "kept"}}));
  EXPECT_EQ(local_tree(), remote_tree());
}

// A pipe, a socket or a device file holds nothing to send: skipped as a link is, reported
// once, and never read, so a pipe without a writer does not hang the pass either.
TEST_F(PassFault, PipesSocketsAndDevicesAreSkippedAndReportedOnce) {
  write_local("a.txt", "a");
  write_local("was-a-file", "synced before it became a pipe");
  completed_pass();
  fs::remove(local("was-a-file"));
  ASSERT_EQ(::mkfifo(local("was-a-file").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(local("pipe").c_str(), 0600), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = local("socket").string();
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  Lines skipped{"upload pipe: special files are not synced", "upload socket: special files are not synced",
                "upload was-a-file: special files are not synced"};
  // A device file only where the test may make one (as /dev/null is).
  if (::mknod(local("device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) {
    skipped.insert(skipped.begin(), "upload device: special files are not synced");
  }

  const auto first = completed_pass();
  EXPECT_EQ(errors_, skipped);
  EXPECT_EQ(first.errors, skipped.size());
  for (int again = 0; again < 2; ++again) {
    const auto quiet = completed_pass();
    EXPECT_TRUE(errors_.empty()) << errors_[0];
    EXPECT_EQ(quiet.errors, 0u);
    EXPECT_EQ(statuses_[1], "Up to date");
  }
  std::size_t reports = 0;
  for (const auto& entry : load_activity(config_.local_dir)) reports += entry.kind == "error";
  EXPECT_EQ(reports, skipped.size());
  EXPECT_EQ(remote_tree(), (Tree{{"a.txt", "a"}, {"was-a-file", "synced before it became a pipe"}}));
  ::close(listener);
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

  // Planned against the older journal, the transferred files count as changed on both sides,
  // and are found equal there.
  const auto summary = completed_pass();
  EXPECT_TRUE(summary.conflict_copies.empty());
  const Tree after = local_tree();
  EXPECT_EQ(remote_tree(), after);
  EXPECT_EQ(after, before);
}

// The copies are the pass's last actions; it is killed before one of them, or a few
// milliseconds after the last one began, which is when its end is being recorded.
TEST_F(PassFault, APassKilledAroundItsConflictsLeavesEveryCopyListed) {
  constexpr int kFiles = 8;
  const auto name = [](int i) { return "c" + std::to_string(i) + ".txt"; };
  struct Moment {
    int before_conflict;  // killed on this conflict's event, or
    int ms_after_last;    // this long after the last one's event
  };
  const Moment moments[] = {{3, 0}, {kFiles - 1, 0}, {kFiles, 0}, {kFiles, 2}, {kFiles, 5},
                            {kFiles, 10}, {kFiles, 15}, {kFiles, 20}, {kFiles, 40}};
  int number = 0;
  for (const auto& moment : moments) {
    SCOPED_TRACE("killed at conflict " + std::to_string(moment.before_conflict) + ", " +
                 std::to_string(moment.ms_after_last) + " ms in");
    start_case("case " + std::to_string(++number));
    for (int i = 0; i < kFiles; ++i) write_local(name(i), "synced");
    completed_pass();
    for (int i = 0; i < kFiles; ++i) {
      write_local(name(i), "here " + std::to_string(i));
      put_remote(name(i), "there " + std::to_string(i));
    }
    int conflicts = 0;
    SyncCallbacks killed;
    killed.on_event = [&](std::string_view kind, std::string_view) {
      if (kind != "conflict" || ++conflicts < moment.before_conflict) return;
      if (moment.ms_after_last == 0) ::kill(::getpid(), SIGKILL);
      std::thread([ms = moment.ms_after_last] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ::kill(::getpid(), SIGKILL);
      }).detach();
    };
    wait_for(fork_pass(config_, nullptr, killed));

    const auto expect_all_listed = [&](const char* when) {
      SCOPED_TRACE(when);
      std::set<std::string> listed;
      for (const auto& conflict : load_conflicts(config_.local_dir)) listed.insert(conflict.conflict_copy);
      for (const Tree& side : {local_tree(), remote_tree()}) {
        for (int i = 0; i < kFiles; ++i) {
          for (const auto& copy : copies_of(side, "c" + std::to_string(i), ".txt")) {
            EXPECT_TRUE(listed.contains(copy)) << copy;
          }
        }
      }
    };
    expect_all_listed("after the kill");
    completed_pass();
    EXPECT_TRUE(errors_.empty()) << errors_[0];
    expect_all_listed("after the next pass");
    EXPECT_EQ(remote_tree(), local_tree());
  }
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

// A server of the test's own for what Apache never sends: the tree a.txt, d and d/b.txt,
// listed as the answer of the case.
struct ListingCase {
  const char* name;
  std::string base_answer;  // the whole HTTP answer to the PROPFIND of the base folder
  std::string d_answer;     // and of "d"
  std::string error;        // empty: the pass completes with nothing to do
};

std::string dav_block(const std::string& href, const std::string& props = "") {
  return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
         "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}
const std::string kCollection = "<D:resourcetype><D:collection/></D:resourcetype>";
std::string dav_file(const std::string& href, const std::string& etag, const std::string& extra = "") {
  return dav_block(href, "<D:getetag>\"" + etag + "\"</D:getetag><D:getcontentlength>1</D:getcontentlength>" + extra);
}
std::string dav_multistatus(const std::string& blocks) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">" + blocks + "</D:multistatus>\n";
}
std::string answer_207(const std::string& body) {
  return "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}
// No length announced: the body ends where the server closes the connection.
std::string answer_207_until_close(const std::string& body) {
  return "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nConnection: close\r\n\r\n" + body;
}

const std::string kBaseBlocks =
    dav_block("/dav/files/u/", kCollection) + dav_file("/dav/files/u/a.txt", "e1") + dav_block("/dav/files/u/d/", kCollection);
const std::string kBaseAnswer = answer_207(dav_multistatus(kBaseBlocks));
const std::string kDBlocks = dav_block("/dav/files/u/d/", kCollection) + dav_file("/dav/files/u/d/b.txt", "e2");
const std::string kDAnswer = answer_207(dav_multistatus(kDBlocks));

// The same tree as other servers write it (after the notes on WebDAV peers): lighttpd with
// full URLs, upper-case escapes and a length of 4096 for folders; rclone with the namespace
// declared on the collection element and a lower-case prefix.
std::string lighttpd_answer(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\" "
                     "xmlns:ns0=\"urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/\">\n";
  for (const auto& [href, etag] : members) {
    const bool folder = href.empty() || href.ends_with("/");  // "" is the base folder itself
    body += "<D:response>\n<D:href>http://127.0.0.1:8080/dav/files/u/" + href + "</D:href>\n<D:propstat>\n<D:prop>\n" +
            (folder ? "<D:resourcetype><D:collection/></D:resourcetype>\n<D:getcontentlength>4096</D:getcontentlength>\n"
                    : "<D:resourcetype/>\n<D:getcontentlength>1</D:getcontentlength>\n") +
            "<D:getetag>\"" + etag + "\"</D:getetag>\n</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n"
            "</D:response>\n";
  }
  return answer_207(body + "</D:multistatus>\n");
}
std::string rclone_answer(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><d:multistatus xmlns:d=\"DAV:\">";
  for (const auto& [href, etag] : members) {
    body += "<d:response><d:href>/dav/files/u/" + href + "</d:href><d:propstat><d:prop>" +
            (href.empty() || href.ends_with("/") ? "<d:resourcetype><d:collection xmlns:d=\"DAV:\"/></d:resourcetype>"
                                 : "<d:resourcetype></d:resourcetype><d:getcontentlength>1</d:getcontentlength>"
                                   "<d:getetag>\"" + etag + "\"</d:getetag>") +
            "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
  }
  return answer_207(body + "</d:multistatus>");
}

TEST_F(PassFault, AListingThatIsCutShortOrContradictsItselfChangesNothingOnEitherSide) {
  const std::string big(12 << 20, 'x');
  const std::string cut = dav_multistatus(kBaseBlocks);
  // The base folder's answer with a.txt's href written as given.
  const auto with_a_txt_at = [](const std::string& href) {
    return answer_207(dav_multistatus(dav_block("/dav/files/u/", kCollection) + dav_file(href, "e1") +
                                      dav_block("/dav/files/u/d/", kCollection)));
  };
  // The base folder's answer with the blocks after its own written as given.
  const auto base_with = [](const std::string& blocks) {
    return answer_207(dav_multistatus(dav_block("/dav/files/u/", kCollection) + blocks));
  };
  const std::string a_href = "<D:href>/dav/files/u/a.txt</D:href>", d_block = dav_block("/dav/files/u/d/", kCollection);
  const std::string ok = "<D:status>HTTP/1.1 200 OK</D:status>";
  const std::string a_props = "<D:propstat><D:prop><D:getetag>\"e1\"</D:getetag><D:getcontentlength>1"
                              "</D:getcontentlength></D:prop>" + ok + "</D:propstat>";
  const std::string d_props = "<D:propstat><D:prop>" + kCollection + "</D:prop>" + ok + "</D:propstat>";
  const std::string a_file = dav_file("/dav/files/u/a.txt", "e1");
  const ListingCase cases[] = {
      {"the well-formed answer", kBaseAnswer, kDAnswer, ""},
      // Once ended the walk at a.txt; now only what is captured is searched, and all is read.
      {"a dead property of 12 MB before the folder d",
       answer_207(dav_multistatus(dav_block("/dav/files/u/", kCollection) +
                                  dav_file("/dav/files/u/a.txt", "e1", "<x:blob xmlns:x=\"urn:x\">" + big + "</x:blob>") +
                                  dav_block("/dav/files/u/d/", kCollection))),
       kDAnswer, ""},
      // The server closed the connection early.
      {"cut short inside the block of d", answer_207_until_close(cut.substr(0, cut.find("/dav/files/u/d/"))), kDAnswer,
       "PROPFIND the server folder: 207 (incomplete multistatus: a response block is never closed)"},
      {"cut short after the last block", answer_207_until_close(cut.substr(0, cut.rfind("</D:multistatus>"))), kDAnswer,
       "PROPFIND the server folder: 207 (incomplete multistatus: no closing multistatus element)"},
      {"a block opened and never closed",
       answer_207(dav_multistatus(dav_block("/dav/files/u/", kCollection) + "<D:response><D:href>/dav/files/u/a.txt</D:href>" +
                                  dav_block("/dav/files/u/d/", kCollection))),
       kDAnswer, "PROPFIND the server folder: 207 (incomplete multistatus: a response block is never closed)"},
      // An answer about other paths says nothing about d.
      {"every href of d's answer outside /dav/files/", kBaseAnswer,
       answer_207(dav_multistatus(dav_block("/remote.php/webdav/d/", kCollection) +
                                  dav_file("/remote.php/webdav/d/b.txt", "e2"))),
       "PROPFIND d: 207 (the answer could not be read: an href outside the files root)"},
      // d both as a folder and as a file.
      {"d as a folder and as a file", answer_207(dav_multistatus(kBaseBlocks + dav_file("/dav/files/u/d", "e3"))), kDAnswer,
       "PROPFIND the server folder: 207 (\"d\" named both as a folder and as a file)"},
      // An href read as another name would leave a.txt out, and so read as deleted there.
      {"a.txt's href in a CDATA section", with_a_txt_at("<![CDATA[/dav/files/u/a.txt]]>"), kDAnswer,
       "PROPFIND the server folder: 207 (the answer could not be read: a CDATA section inside an href, getetag, getcontentlength or "
       "collection element)"},
      {"a.txt's href on a line of its own", with_a_txt_at("\n  /dav/files/u/a.txt\n"), kDAnswer,
       "PROPFIND the server folder: 207 (the answer could not be read: an href that is not plain text)"},
      // Nor may an href that names nothing the listing can place.
      {"a.txt's href outside /dav/files/", with_a_txt_at("/remote.php/webdav/a.txt"), kDAnswer,
       "PROPFIND the server folder: 207 (the answer could not be read: an href outside the files root)"},
      {"a.txt's href empty", with_a_txt_at(""), kDAnswer,
       "PROPFIND the server folder: 207 (the answer could not be read: a response block without an href)"},
      {"a.txt's href through a dot segment", with_a_txt_at("/dav/files/u/d/../a.txt"), kDAnswer,
       "PROPFIND the server folder: 207 (the answer could not be read: an href with a dot segment)"},
      // A folder gone between its parent's listing and its own is no empty folder.
      {"the folder d gone since the base was listed", kBaseAnswer,
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "PROPFIND d: 404"},
      // Only well-formed XML is read, and its blocks are the multistatus element's own children.
      {"the pair between a.txt's and d's blocks lost",
       base_with("<D:response>" + a_href + a_props + "<D:href>/dav/files/u/d/</D:href>" + d_props + "</D:response>"),
       kDAnswer, "PROPFIND the server folder: 207 (the answer could not be read: a response block with more than one href)"},
      {"a closing tag in a.txt's block misspelt",
       base_with("<D:response>" + a_href + a_props.substr(0, a_props.size() - 2) + "l></D:response>" + d_block),
       kDAnswer, "PROPFIND the server folder: 207 (the answer could not be read: mismatched tag at line 2, column 394 of the XML)"},
      {"response tags in the CDATA section of a dead property of a.txt",
       base_with(dav_file("/dav/files/u/a.txt", "e1",
                          "<x:note xmlns:x=\"urn:x\"><![CDATA[</D:response><D:response><D:href>/dav/files/u/z.txt"
                          "</D:href>]]></x:note>") +
                 d_block),
       kDAnswer, ""},
      // A dead property's text is none of a.txt's properties: read as its ETag, a.txt would
      // be fetched again; read as a folder marker, the local a.txt would become a conflict copy.
      {"a fake ETag in a dead property's CDATA section before a.txt's own",
       base_with(dav_block("/dav/files/u/a.txt", "<x:note xmlns:x=\"urn:x\"><![CDATA[<D:getetag>\"e9\"</D:getetag>]]>"
                                                 "</x:note><D:getetag>\"e1\"</D:getetag>") +
                 d_block),
       kDAnswer, ""},
      {"a fake folder marker in a dead property's CDATA section of a.txt",
       base_with(dav_block("/dav/files/u/a.txt", "<x:note xmlns:x=\"urn:x\"><![CDATA[<D:collection/>]]></x:note>"
                                                 "<D:resourcetype/><D:getetag>\"e1\"</D:getetag>") +
                 d_block),
       kDAnswer, ""},
      {"a.txt's block spelt with a long s",
       base_with("<D:re\xC5\xBFponse>" + a_href + a_props + "</D:re\xC5\xBFponse>" + d_block), kDAnswer,
       "PROPFIND the server folder: 207 (the answer could not be read: not well-formed (invalid token) at line 2, column 216 of the XML)"},
      // A member the answer does not describe is no file.
      {"d with a status of its own",
       base_with(a_file + "<D:response><D:href>/dav/files/u/d/</D:href><D:status>HTTP/1.1 404 Not Found</D:status>"
                          "</D:response>"),
       kDAnswer, "PROPFIND the server folder: 207 (the answer could not be read: a response block with the status 404)"},
      {"d's resource type only under a 404",
       base_with(a_file + "<D:response><D:href>/dav/files/u/d/</D:href><D:propstat><D:prop>" + kCollection +
                 "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>"),
       kDAnswer,
       "PROPFIND the server folder: 207 (the answer could not be read: a response block whose resource type comes only with a status "
       "other than 200)"},
      {"d with only a status of its own, 200",
       base_with(a_file + "<D:response><D:href>/dav/files/u/d/</D:href>" + ok + "</D:response>"), kDAnswer,
       "PROPFIND the server folder: 207 (the answer could not be read: a response block that does not describe its resource)"},
      {"d's properties only under a 403",
       base_with(a_file + "<D:response><D:href>/dav/files/u/d/</D:href><D:propstat><D:prop><D:getetag/></D:prop>"
                          "<D:status>HTTP/1.1 403 Forbidden</D:status></D:propstat></D:response>"),
       kDAnswer, "PROPFIND the server folder: 207 (the answer could not be read: a response block that does not describe its resource)"},
      // d's folder marker as the parser reads it, whatever prefix stands for DAV: and whatever
      // its attributes hold: read as a file, d would count as deleted.
      {"d's folder marker with a prefix of its own",
       base_with(a_file + dav_block("/dav/files/u/d/", "<D:resourcetype><a-b:collection xmlns:a-b=\"DAV:\"/></D:resourcetype>")),
       kDAnswer, ""},
      {"d's folder marker with \">\" in an attribute",
       base_with(a_file + dav_block("/dav/files/u/d/", "<D:resourcetype><D:collection a=\">\"/></D:resourcetype>")),
       kDAnswer, ""},
      {"d's folder marker holding a processing instruction",
       base_with(a_file + dav_block("/dav/files/u/d/", "<D:resourcetype><D:collection><?x?></D:collection></D:resourcetype>")),
       kDAnswer, "PROPFIND the server folder: 207 (the answer could not be read: a processing instruction)"},
      {"a.txt's ETag in a CDATA section",
       base_with(dav_block("/dav/files/u/a.txt", "<D:getetag><![CDATA[\"e1\"]]></D:getetag>") + d_block), kDAnswer,
       "PROPFIND the server folder: 207 (the answer could not be read: a CDATA section inside an href, getetag, getcontentlength or "
       "collection element)"},
      // A comment is no content, and an entity could stand for a name.
      {"a commented-out href before a.txt's own",
       base_with("<D:response><!-- <D:href>/dav/files/u/other.txt</D:href> -->" + a_href + a_props + "</D:response>" +
                 d_block),
       kDAnswer, "PROPFIND the server folder: 207 (the answer could not be read: a comment)"},
      {"an entity declared as a.txt's name",
       answer_207("<?xml version=\"1.0\"?>\n<!DOCTYPE D:multistatus [<!ENTITY n \"a.txt\">]>\n"
                  "<D:multistatus xmlns:D=\"DAV:\">" + dav_block("/dav/files/u/", kCollection) +
                  dav_file("/dav/files/u/&n;", "e1") + d_block + "</D:multistatus>\n"),
       kDAnswer, "PROPFIND the server folder: 207 (the answer could not be read: a document type declaration)"},
      // A folder's answer describes that folder.
      {"the base folder's answer given for d", kBaseAnswer, kBaseAnswer,
       "PROPFIND d: 207 (the answer could not be read: a response block that is neither the folder nor directly inside it)"},
      {"d replaced by a file since the base was listed", kBaseAnswer,
       answer_207(dav_multistatus(dav_file("/dav/files/u/d", "e3"))),
       "PROPFIND d: 207 (the answer could not be read: the folder's own block does not mark it as a folder)"},
      {"d's answer with a member of a member", kBaseAnswer,
       answer_207(dav_multistatus(kDBlocks + dav_file("/dav/files/u/d/e/f", "e3"))),
       "PROPFIND d: 207 (the answer could not be read: a response block that is neither the folder nor directly inside it)"},
      // Other servers' valid answers read as Apache's.
      {"lighttpd's way of writing the tree", lighttpd_answer({{"", "1"}, {"a%2Etxt", "e1"}, {"d/", "2"}}),
       lighttpd_answer({{"d/", "2"}, {"d/b%2Etxt", "e2"}}), ""},
      {"rclone's way of writing the tree", rclone_answer({{"", ""}, {"a.txt", "e1"}, {"d/", ""}}),
       rclone_answer({{"d/", ""}, {"d/b.txt", "e2"}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvix::testing::HttpResponder responder([&](const std::string& head) {
      if (head.starts_with("PROPFIND /dav/files/u/ ")) return c.base_answer;
      if (head.starts_with("PROPFIND /dav/files/u/d ")) return c.d_answer;
      return std::string("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
    });
    fs::remove_all(config_.local_dir);
    config_.email = "u";
    as_if_synced_with(responder.url());
    const Tree before = local_tree();
    const auto journal_before = base::read_file(journal_path(config_.local_dir));
    ASSERT_TRUE(journal_before.has_value());

    const auto result = pass();
    EXPECT_EQ(result ? "" : result.error(), c.error);
    EXPECT_TRUE(actions_.empty()) << actions_.front();
    EXPECT_EQ(local_tree(), before);
    EXPECT_EQ(base::read_file(journal_path(config_.local_dir)), journal_before);
    for (const auto& head : responder.requests()) EXPECT_TRUE(head.starts_with("PROPFIND ")) << head;
  }
}

// Once a listing has failed, the pass asks whether the base folder is gone. Only that answer's
// status counts: its body, which a server may drip for as long as it likes, is never read.
TEST_F(PassFault, AskingWhetherTheBaseFolderIsGoneReadsNoAnswerBody) {
  const std::string head = "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Length: 2000\r\n\r\n";
  orvix::testing::HttpResponder responder([&](const std::string& request) {
    if (request.find("\r\nDepth: 0") != std::string::npos) return head + std::string(2000, ' ');
    return std::string("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
  });
  responder.trickle(head.size(), std::chrono::milliseconds(5));
  config_.email = "u";
  as_if_synced_with(responder.url());

  const auto result = pass();
  EXPECT_EQ(result ? "" : result.error(), "PROPFIND the server folder: 500");
  const auto requests = responder.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].find("\r\nDepth: 0"), std::string::npos) << requests[1];
  responder.stop();
  EXPECT_EQ(responder.answers_unfinished(), 1);
}

// A write the server redirects to another server would count as done here, and the next pass
// would delete the local file the configured server never got. The redirected request fails
// instead, the other server hears nothing, and the next pass plans the same again.
TEST_F(PassFault, ARedirectToAnotherServerMovesNothingThere) {
  orvix::testing::HttpResponder elsewhere(
      [](const std::string&) { return std::string("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"); });
  const struct {
    const char* name;
    std::string redirected;  // the start of the request that is redirected
    std::function<void()> change;
    std::string error, action_error;  // of the pass, and of its action
  } cases[] = {
      {"the base folder's listing", "PROPFIND /dav/files/u/ ", [] {},
       "error sending PROPFIND request to {server}/dav/files/u/: redirected to another server: {elsewhere}/dav/files/u/", ""},
      {"an upload", "PUT /dav/files/u/n.txt ", [this] { write_local("n.txt", "new here"); }, "",
       "upload n.txt: error sending PUT request to {server}/dav/files/u/n.txt: redirected to another server: "
       "{elsewhere}/dav/files/u/n.txt"},
      {"a deletion", "DELETE /dav/files/u/a.txt ", [this] { fs::remove(local("a.txt")); }, "",
       "deleteRemote a.txt: error sending DELETE request to {server}/dav/files/u/a.txt: redirected to another server: "
       "{elsewhere}/dav/files/u/a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvix::testing::HttpResponder responder([&](const std::string& head) {
      if (head.starts_with(c.redirected)) {
        const std::string path = head.substr(head.find(' ') + 1, head.find(" HTTP/") - head.find(' ') - 1);
        return "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + elsewhere.url() + path + "\r\nContent-Length: 0\r\n\r\n";
      }
      if (head.starts_with("PROPFIND /dav/files/u/ ")) return kBaseAnswer;
      if (head.starts_with("PROPFIND /dav/files/u/d ")) return kDAnswer;
      return std::string("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
    });
    const auto filled = [&](std::string text) {
      for (const auto& [name, url] : {std::pair{"{server}", responder.url()}, std::pair{"{elsewhere}", elsewhere.url()}}) {
        if (const auto at = text.find(name); at != std::string::npos) text.replace(at, std::string(name).size(), url);
      }
      return text;
    };
    fs::remove_all(config_.local_dir);
    config_.email = "u";
    as_if_synced_with(responder.url());
    c.change();
    const Tree before = local_tree();
    const auto journal_before = base::read_file(journal_path(config_.local_dir));

    for (int round = 0; round < 2; ++round) {
      const auto result = pass();
      EXPECT_EQ(result ? "" : result.error(), filled(c.error));
      EXPECT_EQ(errors_, c.action_error.empty() ? Lines{} : Lines{filled(c.action_error)});
      EXPECT_EQ(local_tree(), before);
      EXPECT_EQ(base::read_file(journal_path(config_.local_dir)), journal_before);
    }
    EXPECT_TRUE(elsewhere.requests().empty()) << elsewhere.requests().front();
  }
}

// A tag with a line break, sent back in If-Match, would end that header and start another.
// (XML reads every line end as a line feed.)
TEST_F(PassFault, AnETagThatCannotBeSentBackGuardsNoWriteAndNoHeaderIsAdded) {
  const std::string odd = "e1\nX-Injected: yes";
  orvix::testing::HttpResponder responder([&](const std::string& head) {
    if (head.starts_with("PROPFIND /dav/files/u/ ")) {
      return answer_207(dav_multistatus(dav_block("/dav/files/u/", kCollection) + dav_file("/dav/files/u/a.txt", odd) +
                                        dav_block("/dav/files/u/d/", kCollection)));
    }
    if (head.starts_with("PROPFIND /dav/files/u/d ")) return kDAnswer;
    return std::string("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
  });
  config_.email = "u";
  as_if_synced_with(responder.url());
  const RemoteListing synced{{"a.txt", {"a.txt", odd, 1, false}}, {"d", {"d", "", 0, true}},
                             {"d/b.txt", {"d/b.txt", "e2", 1, false}}};
  ASSERT_TRUE(save_journal(config_.local_dir, build_journal(synced, scan_local(config_.local_dir).entries)));
  write_local("a.txt", "changed here");

  const auto result = pass();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->errors, 1u);
  EXPECT_EQ(errors_, Lines{"upload a.txt: the server's ETag cannot be sent back"});
  for (const auto& head : responder.requests()) {
    EXPECT_TRUE(head.starts_with("PROPFIND ")) << head;
    EXPECT_EQ(head.find("X-Injected"), std::string::npos) << head;
  }
  EXPECT_EQ(local_tree().at("a.txt"), "changed here");
}

// A file whose name is not UTF-8 cannot be synced; the folder holding it stays when the
// server deletes the folder, and comes back there, so that nothing of it is lost.
TEST_F(PassFault, AFolderHoldingANameThatIsNotUtf8SurvivesItsDeletionOnTheServer) {
  write_local("keep.txt", "kept");
  write_local("d/ok.txt", "ok");
  write_local("d/sub/x.txt", "x");
  completed_pass();
  write_local("d/bad\xFF.txt", "never uploaded");
  write_local("d/sub/also\xC3.txt", "never uploaded either");
  completed_pass();
  EXPECT_EQ(statuses_[1], "Up to date");
  delete_remote("d");

  completed_pass();
  EXPECT_EQ(local_tree().at("d/bad\xFF.txt"), "never uploaded");
  EXPECT_EQ(local_tree().at("d/sub/also\xC3.txt"), "never uploaded either");
  // What the server deleted and the folder held besides is deleted here as well.
  EXPECT_FALSE(fs::exists(local("d/ok.txt")));
  EXPECT_FALSE(fs::exists(local("d/sub/x.txt")));

  // The folders left here are new to the server now: they come back there, empty of what
  // cannot be synced.
  completed_pass();
  completed_pass();
  EXPECT_EQ(remote_tree(), (Tree{{"d", kFolder}, {"d/sub", kFolder}, {"keep.txt", "kept"}}));
  EXPECT_EQ(local_tree(), (Tree{{"d", kFolder}, {"d/bad\xFF.txt", "never uploaded"}, {"d/sub", kFolder},
                                {"d/sub/also\xC3.txt", "never uploaded either"}, {"keep.txt", "kept"}}));
}

// A server file whose name is never synced (one holding a backslash) stays when the folder
// holding it is deleted here: the folder is kept there for it, and comes back here empty.
TEST_F(PassFault, AFolderHoldingAServerNameThatIsNeverSyncedSurvivesItsDeletionHere) {
  write_local("keep.txt", "kept");
  write_local("other.txt", "other");
  write_local("d/ok.txt", "ok");
  completed_pass();
  put_remote("d/a\\b.txt", "only there");
  fs::remove_all(local("d"));

  completed_pass();
  EXPECT_EQ(errors_, (Lines{"deleteRemote d: server file changed during sync"}));
  // The listing never shows that name: the server's disk does.
  const fs::path on_disk = remote_on_disk(env("ORVIX_TEST_DAV_DATA"));
  EXPECT_EQ(tree_on_disk(on_disk / "d"), (Tree{{"a\\b.txt", "only there"}}));

  completed_pass();
  EXPECT_EQ(local_tree(), (Tree{{"d", kFolder}, {"keep.txt", "kept"}, {"other.txt", "other"}}));
  EXPECT_EQ(tree_on_disk(on_disk / "d"), (Tree{{"a\\b.txt", "only there"}}));
}

}  // namespace
}  // namespace orvix::sync
