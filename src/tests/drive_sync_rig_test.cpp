// The drive-sync service in a real application: commands, the worker, the status events and
// conflict resolution against the rig's Apache WebDAV server and secret service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "src/commands/server_address.hpp"
#include "src/tests/drive_sync_rig_fixture.hpp"
#include "src/tests/private_keyring.hpp"
#include "sync/src/records/metadata_files.hpp"
#include "sync/src/records/sync_password.hpp"

namespace orvix::shell {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;
using sync::copies_of;

const std::string kSyncing = "Syncing\u2026";
const std::string kScanning = "Scanning\u2026";
const std::string kIdleNothing = "Idle \u2014 \u21910 \u21930";

// The error text; empty after a success.
template <class T>
std::string error_of(const std::expected<T, std::string>& outcome) {
  return outcome ? "" : outcome.error();
}

std::string state_json(const PublicStateAnswer& answer) {
  return answer ? write_public_state(*answer).dump() : "error: " + answer.error();
}

class DriveSyncRig : public ServiceRig {
 protected:
  // A configuration on disk before the application starts, uploads throttled so that a pass
  // over a file of 1 MiB lasts a few seconds.
  void save_throttled_config() {
    config_.interval_ms = sync::default_interval_ms;
    config_.upload_limit_bps = 256 * 1024;
    ASSERT_TRUE(sync::save_sync_config(sync::sync_config_path(), config_).has_value());
  }
  void write_big_local(const std::string& path) { write_local(path, std::string(1 << 20, 'b')); }
};

TEST_F(DriveSyncRig, SetUpChecksTheLoginAndSavesNothingUntilItPasses) {
  const fs::path home = folders_.home();
  run(
      [&](Application& app) {
        SyncConfigRequest request = account_request();
        request.password = std::nullopt;
        EXPECT_EQ(state_json(set_config(app, request)), "error: password is required");
        request = account_request();
        request.email = " \u3000 ";
        EXPECT_EQ(state_json(set_config(app, request)), "error: server, email and local folder are required");
        request = account_request();
        request.password = "wrong-password";
        EXPECT_EQ(state_json(set_config(app, request)), "error: authentication failed (bad email or password)");
        request = account_request();
        // Apache answers a PROPFIND outside its WebDAV folders with 405.
        request.serverUrl += "/nothing-here";
        EXPECT_EQ(state_json(set_config(app, request)), "error: server returned 405");
        request = account_request();
        request.serverUrl = "http://127.0.0.1:1";
        const auto unreachable = set_config(app, request);
        ASSERT_FALSE(unreachable);
        EXPECT_NE(unreachable.error().find("onnect"), std::string::npos) << unreachable.error();
        EXPECT_FALSE(fs::exists(sync::sync_config_path()));
        EXPECT_FALSE(current_sync_config(app));

        // Surrounding blanks and a trailing slash go; the relative folder is made absolute.
        const fs::path cwd = fs::current_path();
        fs::current_path(home);
        request = account_request();
        request.serverUrl = "  " + config_.server_url + "/ ";
        request.localDir = " Sync/./inner ";
        const auto set = set_config(app, request);
        fs::current_path(cwd);
        ASSERT_TRUE(set) << set.error();
        EXPECT_EQ(set->serverUrl, config_.server_url);
        EXPECT_EQ(set->localDir, home.string() + "/Sync/inner");
        EXPECT_EQ(set->remoteBase, base_);
        EXPECT_EQ(set->intervalMs, 30000u);
        EXPECT_EQ(set->status.state, "idle");
        EXPECT_EQ(set->status.message, "Connected");
        const std::string file = base::read_file(sync::sync_config_path()).value_or("");
        EXPECT_EQ(file.find(config_.password.reveal()), std::string::npos) << file;
        EXPECT_EQ(sync::lookup_sync_password(config_.server_url, config_.email), config_.password);

        // Options with their limits; a reconfiguration without a password keeps them and it.
        SyncOptions options;
        options.intervalMs = 15000;
        options.excludes = Lines{" *.tmp", "", "*.tmp", "build/ ", "*.TMP"};
        options.uploadLimitKbps = 100;
        options.downloadLimitKbps = 1;
        auto changed = on_gui(app, [&] { return apply_sync_options(app, options); });
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(changed->excludes, (Lines{"*.tmp", "build/", "*.TMP"}));
        EXPECT_EQ(changed->uploadLimitKbps, 100u);
        EXPECT_EQ(current_sync_config(app)->upload_limit_bps, 102400u);
        options = {};
        options.intervalMs = 0;
        options.uploadLimitKbps = std::uint64_t{1} << 54;
        changed = on_gui(app, [&] { return apply_sync_options(app, options); });
        EXPECT_EQ(changed->intervalMs, 15000u);
        EXPECT_EQ(current_sync_config(app)->upload_limit_bps, std::numeric_limits<std::uint64_t>::max());
        request = account_request();
        request.password = "";
        request.remoteBase = std::nullopt;
        const auto again = set_config(app, request);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->remoteBase, "");
        EXPECT_EQ(again->intervalMs, 15000u);
        EXPECT_EQ(again->excludes, (Lines{"*.tmp", "build/", "*.TMP"}));
        EXPECT_EQ(again->downloadLimitKbps, 1u);
        EXPECT_EQ(current_sync_config(app)->password, config_.password);

        // Disconnecting twice: the second finds nothing to remove and succeeds too.
        for (int i = 0; i < 2; ++i) {
          EXPECT_EQ(state_json(on_gui(app, [&] { return sync_disconnect(app, runtime_); })),
                    R"({"configured":false,"serverUrl":"","email":"","localDir":"","remoteBase":"",)"
                    R"("intervalMs":30000,"excludes":[],"uploadLimitKbps":0,"downloadLimitKbps":0,)"
                    R"("paused":false,"conflicts":0,"status":{"state":"off","message":"Not set up",)"
                    R"("lastSyncMs":null,"summary":null}})");
        }
        EXPECT_FALSE(fs::exists(sync::sync_config_path()));
        runtime_.wait_idle();  // the password is forgotten off the GUI thread
        EXPECT_FALSE(sync::lookup_sync_password(config_.server_url, config_.email));
        EXPECT_EQ(error_of(on_gui(app, [&] { return sync_now(app); })), "sync is not set up");
      },
      false);
}

TEST_F(DriveSyncRig, StatusEventsGoToTheSettingsPageOnlyAndAPausedSyncRunsOnlyWhenAsked) {
  write_local("a.txt", "local a");
  run([&](Application& app) {
    ASSERT_TRUE(set_config(app, account_request()));
    wait_for_message("Idle \u2014 \u21911 \u21930");
    const SyncStatus synced = status_of(app);
    ASSERT_TRUE(synced.lastSyncMs && synced.summary);
    EXPECT_EQ(synced.summary->uploaded, 1u);

    ASSERT_TRUE(on_gui(app, [&] { return sync_set_paused(app, true); }));
    wait_for_message("Paused", 2);  // the command's, then the worker's
    ASSERT_TRUE(on_gui(app, [&] { return sync_now(app); }));
    wait_for_message("Paused", 3);
    const SyncStatus paused = status_of(app);
    EXPECT_EQ(paused.state, "paused");
    EXPECT_NE(paused.lastSyncMs, synced.lastSyncMs);
    EXPECT_EQ(paused.summary->uploaded, 0u);
  });
  EXPECT_EQ(messages(), (Lines{"Connected", kSyncing, kScanning, "Applying 1 change(s)\u2026",
                               "Idle \u2014 \u21911 \u21930", "Paused", "Paused", kSyncing, kScanning,
                               "Up to date", kIdleNothing, "Paused"}));
  EXPECT_TRUE(heard("main").empty());
  const auto events = heard("settings");
  EXPECT_EQ(events.front(), R"({"state":"idle","message":"Connected","lastSyncMs":null,"summary":null})");
  const auto result = nlohmann::ordered_json::parse(events[4]);
  Lines keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Lines{"state", "message", "lastSyncMs", "summary"}));
  EXPECT_EQ(result["summary"].dump(),
            R"({"uploaded":1,"downloaded":0,"deletedLocal":0,"deletedRemote":0,"mkdirLocal":0,)"
            R"("mkdirRemote":0,"conflicts":0,"conflictCopies":[],"errors":0})");
  EXPECT_EQ(json::parse(events[5])["summary"]["uploaded"], 1) << "a status without a pass keeps the last one's";
}

TEST_F(DriveSyncRig, PausingDuringAPassKeepsPausedAndDropsThePassResult) {
  save_throttled_config();
  write_big_local("big.bin");
  run([&](Application& app) {
    wait_for_message("Applying 1 change(s)\u2026");
    ASSERT_TRUE(on_gui(app, [&] { return sync_set_paused(app, true); }));
    EXPECT_EQ(status_of(app).message, "Paused");
    wait_for_pass_end(app);
    wait_for_message("Paused", 2);
  });
  EXPECT_EQ(messages(), (Lines{kSyncing, kScanning, "Applying 1 change(s)\u2026", "Paused", "Paused"}));
  EXPECT_EQ(remote_tree(), local_tree()) << "the pass itself ran to its end";
}

TEST_F(DriveSyncRig, WakeUpsDuringAPassGiveOneMoreCycle) {
  save_throttled_config();
  write_big_local("big.bin");
  run([&](Application& app) {
    wait_for_message("Applying 1 change(s)\u2026");
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(on_gui(app, [&] { return sync_now(app); }));
    wait_for_message(kIdleNothing);
    // Pausing now shows whether further cycles were still queued.
    ASSERT_TRUE(on_gui(app, [&] { return sync_set_paused(app, true); }));
    wait_for_message("Paused", 2);
  });
  EXPECT_EQ(messages(), (Lines{kSyncing, kScanning, "Applying 1 change(s)\u2026", "Idle \u2014 \u21911 \u21930",
                               kSyncing, kScanning, "Up to date", kIdleNothing, "Paused", "Paused"}));
}

TEST_F(DriveSyncRig, DisconnectingDuringAPassKeepsNotSetUp) {
  save_throttled_config();
  write_big_local("big.bin");
  run([&](Application& app) {
    wait_for_message("Applying 1 change(s)\u2026");
    const auto state = on_gui(app, [&] { return sync_disconnect(app, runtime_); });
    ASSERT_TRUE(state) << state.error();
    EXPECT_FALSE(state->configured);
    wait_for_pass_end(app);
    // The worker's next cycle finds no file: nothing changes.
    app.state<DriveSync>()->wake_sender->send();
    wait_for_pass_end(app);
    wait_for_message("Not set up");
  });
  EXPECT_EQ(messages(), (Lines{kSyncing, kScanning, "Applying 1 change(s)\u2026", "Not set up"}));
  EXPECT_FALSE(fs::exists(sync::sync_config_path()));
  EXPECT_TRUE(fs::exists(local("big.bin"))) << "the folder stays";
}

// A cycle that waits for the pass lock (held as a resolution holds it) while Pause is chosen
// runs no pass once it gets the lock: "Paused" stays, and nothing is sent.
TEST_F(DriveSyncRig, APassThatWaitedForTheLockGivesWayToPause) {
  write_local("a.txt", "local a");
  run([&](Application& app) {
    ASSERT_TRUE(set_config(app, account_request()));
    wait_for_message("Idle \u2014 \u21911 \u21930");
    write_local("b.txt", "local b");
    {
      std::lock_guard resolution(app.state<DriveSync>()->pass_lock);
      ASSERT_TRUE(on_gui(app, [&] { return sync_now(app); }));
      wait_for_message(kSyncing, 2);
      ASSERT_TRUE(on_gui(app, [&] { return sync_set_paused(app, true); }));
    }
    // The command's, the overtaken cycle's started over, and the cycle its wake-up brings.
    wait_for_message("Paused", 3);
  });
  EXPECT_EQ(messages(), (Lines{"Connected", kSyncing, kScanning, "Applying 1 change(s)\u2026",
                               "Idle \u2014 \u21911 \u21930", kSyncing, "Paused", "Paused", "Paused"}))
      << "the requested pass is used up too";
  EXPECT_FALSE(remote_tree().contains("b.txt")) << "a pass ran after Pause";
}

// The cycle has read "config.json" and waits for the secret service when Pause or Stop
// syncing is chosen: it then runs no pass with what it read.
class OvertakenCycleRig : public DriveSyncRig {
 protected:
  // Runs the command while the worker's cycle, woken after the first pass, waits for the
  // service with the file it read before: another program has named another account there,
  // whose password the cycle asks for.
  void overtake(Application& app, const std::function<void()>& command) {
    ASSERT_TRUE(keyring_.ready());
    ASSERT_TRUE(set_config(app, account_request()));
    wait_for_message(kIdleNothing);
    write_local("a.txt", "local a");
    sync::SyncConfig other = config_;
    other.email = sync::env("ORVIX_TEST_DAV_USER2");
    ASSERT_TRUE(sync::save_sync_config_keeping_password(sync::sync_config_path(), other));
    const std::size_t before = keyring_.calls();
    keyring_.hold();
    app.state<DriveSync>()->wake_sender->send();
    ASSERT_TRUE(testing::eventually([&] { return keyring_.calls() > before; }));
    command();
    keyring_.release();
  }

  testing::PrivateKeyring keyring_;
};

TEST_F(OvertakenCycleRig, PauseWins) {
  run([&](Application& app) {
    overtake(app, [&] { ASSERT_TRUE(on_gui(app, [&] { return sync_set_paused(app, true); })); });
    // The command's, the overtaken cycle's started over, and the cycle its wake-up brings.
    wait_for_message("Paused", 3);
  });
  EXPECT_EQ(messages(), (Lines{"Connected", kSyncing, kScanning, "Up to date", kIdleNothing, kSyncing, "Paused",
                               "Paused", "Paused"}));
  EXPECT_FALSE(remote_tree().contains("a.txt")) << "a pass ran after Pause";
}

TEST_F(OvertakenCycleRig, StopSyncingWins) {
  run([&](Application& app) {
    overtake(app, [&] { ASSERT_TRUE(on_gui(app, [&] { return sync_disconnect(app, runtime_); })); });
    end_worker(app);
    EXPECT_FALSE(current_sync_config(app)) << "the cycle adopted what it read";
    EXPECT_EQ(status_of(app).message, "Not set up");
  });
  EXPECT_FALSE(remote_tree().contains("a.txt")) << "a pass ran after Stop syncing";
}

// The worker keeps the password between cycles: it asks the secret service for it only for
// another account, after the user stored a new one, and once after the server refused it.
class KeptPasswordRig : public DriveSyncRig {
 protected:
  // Sync now, and the secret service's calls until the cycle has ended with the message for
  // the count-th time.
  std::size_t calls_in_cycle(Application& app, const std::string& message, std::size_t count) {
    const std::size_t before = keyring_.calls();
    EXPECT_TRUE(on_gui(app, [&] { return sync_now(app); }));
    wait_for_message(message, count);
    return keyring_.calls() - before;
  }

  testing::PrivateKeyring keyring_;
};

TEST_F(KeptPasswordRig, TheServiceIsAskedOnlyForANewAccountANewPasswordOrARefusal) {
  ASSERT_TRUE(keyring_.ready());
  const sync::Password right = config_.password;
  config_.password = sync::Password("wrong");
  ASSERT_TRUE(sync::save_sync_config(sync::sync_config_path(), config_));
  const std::string refused = "Error: MKCOL base: 401";
  run([&](Application& app) {
    // The first pass asks, and the server refuses what the service gave.
    wait_for_message(refused);
    EXPECT_GT(calls_in_cycle(app, refused, 2), 0u) << "not asked again after the refusal";
    EXPECT_EQ(calls_in_cycle(app, refused, 3), 0u) << "asked again for the same refused password";

    SyncConfigRequest request = account_request();
    request.password = right.reveal();
    ASSERT_TRUE(set_config(app, request));
    wait_for_message(kIdleNothing);
    EXPECT_EQ(calls_in_cycle(app, kIdleNothing, 2), 0u) << "asked again for the password just stored";
    EXPECT_EQ(calls_in_cycle(app, kIdleNothing, 3), 0u);

    // Another program names another account in the file: its password is asked for.
    sync::SyncConfig other = config_;
    other.email = sync::env("ORVIX_TEST_DAV_USER2");
    ASSERT_TRUE(sync::save_sync_config_keeping_password(sync::sync_config_path(), other));
    EXPECT_GT(calls_in_cycle(app, refused, 4), 0u);
  });
}

TEST_F(DriveSyncRig, StateAndStatusChangesFromManyThreadsWhileAPassRuns) {
  save_throttled_config();
  write_big_local("big.bin");
  run([&](Application& app) {
    wait_for_message("Applying 1 change(s)\u2026");
    std::atomic<int> answered = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          if (build_public_state(app).configured) ++answered;
          (void)current_sync_config(app);
          (void)is_paused(app);
          if (t == 0 && i % 20 == 0) set_status(app, "syncing", "busy " + std::to_string(i));
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered, 1200);
    wait_for_pass_end(app);
  });
  EXPECT_EQ(remote_tree(), local_tree());
}

TEST_F(DriveSyncRig, TheThreeResolutionsOnRealConflicts) {
  for (const char* name : {"a.txt", "docs/b.txt", "c.txt"}) {
    put_remote(name, std::string("remote ") + name);
    write_local(name, std::string("local ") + name);
  }
  run([&](Application& app) {
    ASSERT_TRUE(set_config(app, account_request()));
    wait_for_message("Idle \u2014 \u21910 \u21930");
    auto conflicts = on_gui(app, [&] { return sync_list_conflicts(app); });
    ASSERT_TRUE(conflicts);
    ASSERT_EQ(conflicts->size(), 3u);
    EXPECT_EQ(build_public_state(app).conflicts, 3u);

    EXPECT_EQ(error_of(resolve(app, "a.txt", "mine")), "unknown resolution \"mine\"");
    EXPECT_EQ(error_of(resolve(app, "nothing.txt", "both")), "no unresolved conflict for \"nothing.txt\"");
    fs::remove_all(local("docs"));  // keep local makes the folders above the file again
    const std::string b_copy = std::ranges::find(*conflicts, "docs/b.txt", &sync::Conflict::path)->conflict_copy;
    EXPECT_EQ(error_of(resolve(app, "docs/b.txt", " Keep-Local ")), "No such file or directory")
        << "the copy went with its folder";
    write_local(b_copy, "local docs/b.txt");
    auto left = resolve(app, "docs/b.txt", " Keep-Local ");
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(left->size(), 2u);
    left = resolve(app, "a.txt", "remote");
    ASSERT_TRUE(left) << left.error();
    left = resolve(app, "c.txt", "KEEPBOTH");
    ASSERT_TRUE(left) << left.error();
    EXPECT_TRUE(left->empty());

    // The next pass finds both sides in agreement.
    ASSERT_TRUE(on_gui(app, [&] { return sync_now(app); }));
    wait_for_message(kIdleNothing, 2);
    const auto activity = on_gui(app, [&] { return sync_get_activity(app, 3); });
    ASSERT_TRUE(activity);
    Lines kinds;
    for (const auto& entry : *activity) kinds.push_back(entry.kind + " " + entry.path);
    EXPECT_EQ(kinds, (Lines{"resolveKeepBoth c.txt", "resolveKeepRemote a.txt", "resolveKeepLocal docs/b.txt"}));
  });
  const Tree tree = local_tree();
  EXPECT_EQ(tree, remote_tree());
  EXPECT_EQ(tree.at("a.txt"), "remote a.txt");
  EXPECT_EQ(tree.at("docs/b.txt"), "local docs/b.txt");
  EXPECT_EQ(tree.at("c.txt"), "remote c.txt");
  EXPECT_TRUE(copies_of(tree, "a", ".txt").empty());
  EXPECT_TRUE(copies_of(tree, "docs/b", ".txt").empty());
  const auto c_copies = copies_of(tree, "c", ".txt");
  ASSERT_EQ(c_copies.size(), 1u);
  EXPECT_EQ(tree.at(c_copies[0]), "local c.txt");
  EXPECT_EQ(tree.size(), 5u) << "a, docs, docs/b, c and its copy";
  EXPECT_TRUE(sync::load_conflicts(config_.local_dir).empty());
}

TEST_F(DriveSyncRig, AResolutionWaitsForTheRunningPassAndAnswersWhatIsLeftAfterBoth) {
  put_remote("a.txt", "remote a");
  write_local("a.txt", "local a");
  run([&](Application& app) {
    ASSERT_TRUE(set_config(app, account_request()));
    wait_for_message("Idle \u2014 \u21910 \u21930");
    ASSERT_EQ(on_gui(app, [&] { return sync_list_conflicts(app); })->size(), 1u);
    // A second conflict, whose local copy uploads slowly.
    SyncOptions slow;
    slow.uploadLimitKbps = 256;
    ASSERT_TRUE(on_gui(app, [&] { return apply_sync_options(app, slow); }));
    wait_for_message("Up to date");
    wait_for_message(kIdleNothing, 2);
    put_remote("d.txt", "remote d");
    write_big_local("d.txt");
    ASSERT_TRUE(on_gui(app, [&] { return sync_now(app); }));
    wait_for_message("Applying 1 change(s)\u2026", 2);
    const auto left = resolve(app, "a.txt", "keep-remote");
    ASSERT_TRUE(left) << left.error();
    ASSERT_EQ(left->size(), 1u) << "the pass's new conflict is recorded before the resolution runs";
    EXPECT_EQ(left->front().path, "d.txt");
  });
  EXPECT_EQ(local_tree(), remote_tree());
}

// Resolutions wait for the pass on the blocking pool, each on a thread of its own, so that the
// next blocking task (the probe of a server, say) answers while the pass still runs.
TEST_F(DriveSyncRig, ACommandAnswersWhileResolutionsWaitForThePass) {
  save_throttled_config();
  write_big_local("big.bin");
  run([&](Application& app) {
    wait_for_message("Applying 1 change(s)\u2026");
    std::atomic<int> resolved = 0;
    for (int i = 0; i < 6; ++i) {
      sync_resolve_conflict(app, runtime_, "big.bin", "both", [&](const ConflictsAnswer&) { ++resolved; });
    }
    std::promise<nlohmann::ordered_json> probed;
    runtime_.post_blocking([&] { probed.set_value(probe_server(config_.server_url)); });
    const auto answer = probed.get_future().get();
    EXPECT_EQ(answer["normalizedOrigin"], config_.server_url) << answer;
    EXPECT_EQ(resolved, 0) << "the probe waited for the pass";
    wait_for_pass_end(app);
  });
  EXPECT_EQ(remote_tree(), local_tree());
}

// Keep both changes no file; without a journal the file and its copy are recorded as in sync,
// so that the next pass finds nothing to do instead of two new conflicts.
class KeepBothRig : public DriveSyncRig {
 protected:
  void keep_both_after(const std::function<void()>& break_journal) {
    put_remote("a.txt", "remote a");
    write_local("a.txt", "local a");
    run([&](Application& app) {
      ASSERT_TRUE(set_config(app, account_request()));
      wait_for_message(kIdleNothing);
      break_journal();
      const auto left = resolve(app, "a.txt", "both");
      ASSERT_TRUE(left) << left.error();
      EXPECT_TRUE(left->empty());
      ASSERT_TRUE(on_gui(app, [&] { return sync_now(app); }));
      wait_for_message(kIdleNothing, 2);
      EXPECT_TRUE(on_gui(app, [&] { return sync_list_conflicts(app); })->empty());
      EXPECT_EQ(status_of(app).summary->conflicts, 0u);
    });
    const Tree tree = local_tree();
    EXPECT_EQ(tree, remote_tree());
    EXPECT_EQ(tree.at("a.txt"), "remote a");
    const auto copies = copies_of(tree, "a", ".txt");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(tree.at(copies[0]), "local a");
  }
};

TEST_F(KeepBothRig, WithTheJournalMissing) {
  keep_both_after([&] { fs::remove(sync::journal_path(config_.local_dir)); });
}

TEST_F(KeepBothRig, WithTheJournalUnreadable) {
  keep_both_after([&] { std::ofstream(sync::journal_path(config_.local_dir), std::ios::trunc) << "{"; });
}

// With the keyring locked, storing the password would wait for the user at its prompt. Pause,
// the options and Stop syncing leave the password as it is and forget it off the GUI thread,
// so the windows and the tray never wait for that prompt.
TEST_F(DriveSyncRig, PauseTheOptionsAndStopSyncingNeverWaitForALockedKeyring) {
  testing::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready());
  run(
      [&](Application& app) {
        ASSERT_TRUE(set_config(app, account_request()));
        ASSERT_TRUE(keyring.lock());
        keyring.start_prompter();
        std::promise<std::vector<std::string>> answered;
        app.post([&] {
          SyncOptions options;
          options.intervalMs = 60000;
          answered.set_value({error_of(sync_set_paused(app, true)), error_of(apply_sync_options(app, options)),
                              error_of(sync_set_paused(app, false)), error_of(sync_disconnect(app, runtime_))});
        });
        auto answers = answered.get_future();
        // The minute only keeps a fault from hanging the test; ending the prompter refuses its prompt.
        EXPECT_EQ(answers.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "the GUI thread waited";
        keyring.end_prompter();
        EXPECT_EQ(answers.get(), (Lines{"", "", "", ""}));
      },
      false);
}

// The settings window's first look at the drive sync and Sync now answer while the worker's
// first pass waits for a locked keyring's prompt; the pass goes on once the user unlocks it.
TEST_F(DriveSyncRig, TheCommandsAnswerWhileTheFirstPassWaitsForTheKeyring) {
  testing::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready());
  ASSERT_TRUE(sync::save_sync_config(sync::sync_config_path(), config_));
  ASSERT_TRUE(keyring.lock());
  keyring.start_prompter();
  run([&](Application& app) {
    ASSERT_TRUE(keyring.wait_for_prompt());
    wait_for_message(kSyncing);
    std::promise<std::pair<std::string, std::string>> answered;
    app.post([&] { answered.set_value({write_public_state(sync_get_state(app)).dump(), error_of(sync_now(app))}); });
    auto answers = answered.get_future();
    // The minute only keeps a fault from hanging the test.
    ASSERT_EQ(answers.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "the GUI thread waited";
    const auto [state, now] = answers.get();
    EXPECT_EQ(json::parse(state)["configured"], true);
    EXPECT_EQ(json::parse(state)["status"]["message"], kSyncing);
    EXPECT_EQ(now, "");
    keyring.answer_prompt();
    wait_for_message(kIdleNothing);
  });
}

// A password that an older file holds moves into the keyring off the GUI thread: with the
// keyring locked, a change of the options answers at once and the file keeps the password
// until the user unlocks the keyring at its prompt; then the service has it, and the file
// holds the change without it.
TEST_F(DriveSyncRig, APasswordMovesFromAnOlderFileWithoutHoldingTheWindows) {
  testing::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready());
  const fs::path path = sync::sync_config_path();
  fs::create_directories(path.parent_path());
  std::ofstream(path) << json{{"serverUrl", config_.server_url}, {"email", config_.email},
                              {"password", config_.password.reveal()}, {"localDir", config_.local_dir},
                              {"paused", true}}.dump();
  ASSERT_TRUE(keyring.lock());
  keyring.start_prompter();
  run(
      [&](Application& app) {
        std::promise<std::string> answered;
        app.post([&] {
          SyncOptions options;
          options.intervalMs = 60000;
          answered.set_value(error_of(apply_sync_options(app, options)));
        });
        auto answer = answered.get_future();
        // The minute only keeps a fault from hanging the test.
        ASSERT_EQ(answer.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "the GUI thread waited";
        EXPECT_EQ(answer.get(), "");
        EXPECT_EQ(sync::read_sync_config_file(path)->password, config_.password) << "lost before it was moved";
        EXPECT_EQ(sync::read_sync_config_file(path)->interval_ms, 60000u);

        ASSERT_TRUE(keyring.wait_for_prompt());
        keyring.answer_prompt();
        EXPECT_TRUE(testing::eventually([&] { return sync::read_sync_config_file(path)->password.empty(); }));
        EXPECT_EQ(sync::lookup_sync_password(config_.server_url, config_.email), config_.password);
        EXPECT_EQ(sync::read_sync_config_file(path)->interval_ms, 60000u);
      },
      false);
}

// At the end the program waits for the password removal that Stop syncing queued, but only
// for a while: a service that does not answer keeps it no longer than the limit.
TEST_F(DriveSyncRig, TheEndWaitsBrieflyForThePasswordRemoval) {
  testing::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready());
  run(
      [&](Application& app) {
        ASSERT_TRUE(set_config(app, account_request()));
        ASSERT_TRUE(sync::lookup_sync_password(config_.server_url, config_.email));
        keyring.hold();
        ASSERT_TRUE(on_gui(app, [&] { return sync_disconnect(app, runtime_); }));
        EXPECT_FALSE(wait_for_pending_forgets(app, std::chrono::milliseconds(200)));
        keyring.release();
        EXPECT_TRUE(wait_for_pending_forgets(app, std::chrono::minutes(1)));
        EXPECT_FALSE(sync::lookup_sync_password(config_.server_url, config_.email));
      },
      false);
}

// The ten commands through the real bridge and dispatch: argument errors before the body,
// and the bodies' answers without a configuration.
TEST_F(DriveSyncRig, TheCommandsThroughTheBridge) {
  const json calls = json::array({
      json::array({"sync_get_state", json::object()}),
      json::array({"sync_now", json::object()}),
      json::array({"sync_set_paused", json::object()}),
      json::array({"sync_set_options", {{"intervalMs", -1}}}),
      json::array({"sync_set_options", {{"excludes", nullptr}}}),
      json::array({"sync_get_activity", {{"limit", nullptr}}}),
      json::array({"sync_list_conflicts", json::object()}),
      json::array({"sync_open_folder", json::object()}),
      json::array({"sync_disconnect", json::object()}),
      json::array({"sync_set_config", {{"serverUrl", "x"}}}),
      json::array({"sync_set_config", {{"serverUrl", "x"}, {"email", "e"}, {"password", nullptr}, {"localDir", "d"}}}),
      json::array({"sync_resolve_conflict", {{"path", "a"}}}),
      json::array({"sync_resolve_conflict", {{"path", "a"}, {"resolution", " Mine"}}}),
  });
  // `report` comes with the page's listener.
  const std::string script = "(async () => {\n"
      "  const results = [];\n"
      "  for (const [command, args] of " + calls.dump() + ") {\n"
      "    results.push(await window.__ORVIX_BRIDGE__.invoke(command, args)\n"
      "        .then((answer) => JSON.stringify(answer), (error) => 'error: ' + error));\n"
      "  }\n"
      "  report({results});\n"
      "})();\n";
  std::vector<std::string> results;
  run_with_page(script, [&](Application&) {
    for (int i = 0; i < 6000 && heard("results").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  ASSERT_EQ(heard("results").size(), 1u);
  const std::string not_set_up =
      R"({"configured":false,"serverUrl":"","email":"","localDir":"","remoteBase":"","intervalMs":30000,)"
      R"("excludes":[],"uploadLimitKbps":0,"downloadLimitKbps":0,"paused":false,"conflicts":0,)"
      R"("status":{"state":"off","message":"Not set up","lastSyncMs":null,"summary":null}})";
  const json answers = json::parse(heard("results")[0]);
  ASSERT_EQ(answers.size(), calls.size()) << answers;
  EXPECT_EQ(answers[0], not_set_up);
  EXPECT_EQ(answers[1], "error: sync is not set up");
  EXPECT_EQ(answers[2], "error: invalid args `paused` for command `sync_set_paused`: command sync_set_paused missing required key paused");
  EXPECT_TRUE(answers[3].get<std::string>().starts_with("error: invalid args `intervalMs` for command `sync_set_options`: ")) << answers[3];
  EXPECT_EQ(answers[4], "error: sync is not set up") << "null counts as absent";
  EXPECT_EQ(answers[5], "error: sync is not set up");
  EXPECT_EQ(answers[6], "error: sync is not set up");
  EXPECT_EQ(answers[7], "null");
  EXPECT_EQ(answers[8], not_set_up);
  EXPECT_EQ(answers[9], "error: invalid args `email` for command `sync_set_config`: command sync_set_config missing required key email");
  EXPECT_EQ(answers[10], "error: password is required");
  EXPECT_EQ(answers[11], "error: invalid args `resolution` for command `sync_resolve_conflict`: command sync_resolve_conflict missing required key resolution");
  EXPECT_EQ(answers[12], R"(error: unknown resolution " Mine")");
}

// A record of the file that leads out of the folder is refused and nothing is touched.
TEST_F(DriveSyncRig, AConflictRecordLeavingTheFolderIsRefused) {
  write_local("a.txt", "kept");
  write_local("../outside.txt", "outside");
  run(
      [&](Application& app) {
        ASSERT_TRUE(set_config(app, account_request()));
        for (const auto& [path, copy] : std::vector<std::pair<std::string, std::string>>{
                 {"a.txt", "../outside.txt"}, {"../outside.txt", "a.txt"}, {"a.txt", "./a.txt"},
                 {"a.txt", "a.txt"}, {"a.txt", "/a.txt"}}) {
          ASSERT_TRUE(sync::save_conflicts(config_.local_dir, {{path, copy, 1}}));
          EXPECT_EQ(error_of(resolve(app, path, "local")), "no unresolved conflict for " + quoted_text(path))
              << path << " " << copy;
          EXPECT_EQ(sync::load_conflicts(config_.local_dir).size(), 1u);
        }
      },
      false);
  EXPECT_EQ(base::read_file(local("a.txt")).value_or(""), "kept");
  EXPECT_EQ(base::read_file(local("../outside.txt")).value_or(""), "outside");
}

// A named pipe where the copy was is no file to keep: it is refused without waiting for a
// writer, and the file stays as it is.
TEST_F(DriveSyncRig, KeepLocalRefusesACopyThatIsNoFile) {
  write_local("a.txt", "kept");
  run(
      [&](Application& app) {
        ASSERT_TRUE(set_config(app, account_request()));
        ASSERT_EQ(::mkfifo(local("a-conflict.txt").c_str(), 0600), 0);
        ASSERT_TRUE(sync::save_conflicts(config_.local_dir, {{"a.txt", "a-conflict.txt", 1}}));
        EXPECT_EQ(error_of(resolve(app, "a.txt", "local")), "Invalid argument");
        EXPECT_EQ(sync::load_conflicts(config_.local_dir).size(), 1u);
      },
      false);
  EXPECT_EQ(base::read_file(local("a.txt")).value_or(""), "kept");
  EXPECT_TRUE(fs::is_fifo(local("a-conflict.txt")));
}

// A link where the copy was is never followed: keep local refuses it, keep remote removes
// the link alone.
TEST_F(DriveSyncRig, ALinkWhereTheCopyWasIsNeverFollowed) {
  write_local("a.txt", "kept");
  write_local("../outside.txt", "outside");
  run(
      [&](Application& app) {
        ASSERT_TRUE(set_config(app, account_request()));
        fs::create_symlink("../outside.txt", local("a-conflict.txt"));
        ASSERT_TRUE(sync::save_conflicts(config_.local_dir, {{"a.txt", "a-conflict.txt", 1}}));
        EXPECT_EQ(error_of(resolve(app, "a.txt", "local")), "Too many levels of symbolic links");
        EXPECT_EQ(base::read_file(local("a.txt")).value_or(""), "kept");
        const auto left = resolve(app, "a.txt", "remote");
        ASSERT_TRUE(left) << left.error();
        EXPECT_TRUE(left->empty());
      },
      false);
  EXPECT_FALSE(fs::is_symlink(local("a-conflict.txt")));
  EXPECT_EQ(base::read_file(local("a.txt")).value_or(""), "kept");
  EXPECT_EQ(base::read_file(local("../outside.txt")).value_or(""), "outside");
}

// Another client edits the file on the server after the conflict's pass: keep local replaces
// only the version the pass saw, so that edit stays, and so does the record.
TEST_F(DriveSyncRig, KeepLocalNeverOverwritesAnEditMadeOnTheServerSinceThePass) {
  put_remote("a.txt", "remote a");
  write_local("a.txt", "local a");
  run([&](Application& app) {
    ASSERT_TRUE(set_config(app, account_request()));
    wait_for_message(kIdleNothing);
    ASSERT_EQ(sync::load_conflicts(config_.local_dir).size(), 1u);
    put_remote("a.txt", "edited there meanwhile");
    EXPECT_EQ(error_of(resolve(app, "a.txt", "local")), "server file changed during sync");
  });
  EXPECT_EQ(remote_tree().at("a.txt"), "edited there meanwhile");
  EXPECT_EQ(sync::load_conflicts(config_.local_dir).size(), 1u);
  const auto copies = copies_of(local_tree(), "a", ".txt");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(local_tree().at(copies[0]), "local a");
}

// Another program edits the copy while keep local sends its content: the copy stays with the
// edit, and so does its record, for the choice to be made again.
TEST_F(DriveSyncRig, KeepLocalKeepsACopyEditedMeanwhile) {
  const std::string sent(1 << 20, 'b');
  put_remote("a.txt", "remote a");
  write_local("a.txt", "remote a");
  write_local("a-conflict.txt", sent);
  run(
      [&](Application& app) {
        ASSERT_TRUE(set_config(app, account_request()));
        SyncOptions slow;
        slow.uploadLimitKbps = 256;  // the upload of the file lasts a few seconds
        ASSERT_TRUE(on_gui(app, [&] { return apply_sync_options(app, slow); }));
        ASSERT_TRUE(sync::save_conflicts(config_.local_dir, {{"a.txt", "a-conflict.txt", 1}}));
        std::promise<ConflictsAnswer> answer;
        sync_resolve_conflict(app, runtime_, "a.txt", "local",
                              [&](ConflictsAnswer a) { answer.set_value(std::move(a)); });
        // The copy's content is read aside before its upload starts.
        const fs::path aside = local(".orvix-sync/resolve.part");
        for (int i = 0; i < 6000 && base::read_file(aside).value_or("") != sent; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        write_local("a-conflict.txt", "edited meanwhile");
        EXPECT_EQ(error_of(answer.get_future().get()), "the conflict copy changed while it was kept");
      },
      false);
  EXPECT_EQ(base::read_file(local("a-conflict.txt")).value_or(""), "edited meanwhile");
  EXPECT_EQ(sync::load_conflicts(config_.local_dir).size(), 1u);
}

// With its journal unreadable, a resolution takes only what it changed for agreed: a file
// that differs on the two sides is still a conflict for the next pass.
TEST_F(DriveSyncRig, AResolutionWithoutAJournalLeavesOtherDifferencesToThePass) {
  put_remote("a.txt", "remote a");
  write_local("a.txt", "local a");
  run([&](Application& app) {
    ASSERT_TRUE(set_config(app, account_request()));
    wait_for_message(kIdleNothing);
    put_remote("y.txt", "remote y");
    write_local("y.txt", "local y");
    std::ofstream(sync::journal_path(config_.local_dir), std::ios::trunc) << "{\"a.txt\":";
    const auto left = resolve(app, "a.txt", "remote");
    ASSERT_TRUE(left) << left.error();
    ASSERT_TRUE(on_gui(app, [&] { return sync_now(app); }));
    wait_for_message(kIdleNothing, 2);
  });
  const Tree tree = local_tree();
  EXPECT_EQ(tree, remote_tree());
  EXPECT_EQ(tree.at("y.txt"), "remote y");
  const auto y_copies = copies_of(tree, "y", ".txt");
  ASSERT_EQ(y_copies.size(), 1u);
  EXPECT_EQ(tree.at(y_copies[0]), "local y");
}

// Edits made after the conflict's pass, to the file and to its copy, are still sent by the
// next pass: a resolution that leaves a side as it is takes nothing there for agreed.
TEST_F(DriveSyncRig, EditsMadeBeforeTheResolutionAreStillSynced) {
  for (const char* name : {"a.txt", "c.txt"}) {
    put_remote(name, std::string("remote ") + name);
    write_local(name, std::string("local ") + name);
  }
  run([&](Application& app) {
    ASSERT_TRUE(set_config(app, account_request()));
    wait_for_message(kIdleNothing);
    const auto conflicts = on_gui(app, [&] { return sync_list_conflicts(app); });
    ASSERT_TRUE(conflicts);
    ASSERT_EQ(conflicts->size(), 2u);
    const std::string c_copy = std::ranges::find(*conflicts, "c.txt", &sync::Conflict::path)->conflict_copy;
    write_local("a.txt", "a edited after the conflict");
    write_local(c_copy, "c's copy edited after the conflict");
    const auto after_a = resolve(app, "a.txt", "remote");
    ASSERT_TRUE(after_a) << after_a.error();
    const auto after_c = resolve(app, "c.txt", "both");
    ASSERT_TRUE(after_c) << after_c.error();
    ASSERT_TRUE(on_gui(app, [&] { return sync_now(app); }));
    wait_for_message("Idle \u2014 \u21912 \u21930");
  });
  const Tree tree = local_tree();
  EXPECT_EQ(tree, remote_tree());
  EXPECT_EQ(tree.at("a.txt"), "a edited after the conflict");
  EXPECT_EQ(tree.at(copies_of(tree, "c", ".txt").at(0)), "c's copy edited after the conflict");
}

// Behind a proxy that weakens every tag, keep local still replaces the version the pass saw,
// and still never an edit made on the server since.
TEST_F(DriveSyncRig, KeepLocalBehindAProxyThatWeakensEveryTag) {
  use_proxy(orvix::testing::Alteration::WeakenTags);
  for (const std::string name : {"a.txt", "b.txt"}) {
    put_remote(name, "remote " + name);
    write_local(name, "local " + name);
  }
  run([&](Application& app) {
    ASSERT_TRUE(set_config(app, account_request()));
    wait_for_message(kIdleNothing);
    ASSERT_EQ(sync::load_conflicts(config_.local_dir).size(), 2u);
    put_remote("b.txt", "b edited there meanwhile");
    const auto left = resolve(app, "a.txt", "local");
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(error_of(resolve(app, "b.txt", "local")), "server file changed during sync");
  });
  const Tree remote = remote_tree();
  EXPECT_EQ(remote.at("a.txt"), "local a.txt");
  EXPECT_EQ(remote.at("b.txt"), "b edited there meanwhile");
  EXPECT_EQ(local_tree().at("b.txt"), "remote b.txt") << "a refused keep mine changes nothing here";
  EXPECT_EQ(sync::load_conflicts(config_.local_dir).size(), 1u);
}

// A resolution while another process syncs the folder would move the files that pass works
// on: it ends at once with the text a pass gives, and goes through once the other is done.
TEST_F(DriveSyncRig, AResolutionWhileAnotherProcessSyncsTheFolderEndsAtOnce) {
  put_remote("a.txt", "remote a");
  write_local("a.txt", "remote a");
  write_local("a-conflict.txt", "local a");
  int held[2], release[2];
  ASSERT_EQ(::pipe2(held, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  // The other process holds the folder's lock as its pass would, until it is told to end.
  const pid_t other = ::fork();
  if (other == 0) {
    ::close(held[0]);
    ::close(release[1]);
    const auto lock = sync::lock_sync_folder(config_.local_dir);
    (void)!::write(held[1], lock ? "1" : "0", 1);
    char byte = 0;
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(held[1]);
  ::close(release[0]);
  base::FileDescriptor release_end(release[1]);
  char byte = 0;
  ASSERT_EQ(::read(held[0], &byte, 1), 1);
  ::close(held[0]);
  ASSERT_EQ(byte, '1');
  run(
      [&](Application& app) {
        ASSERT_TRUE(set_config(app, account_request()));
        ASSERT_TRUE(sync::save_conflicts(config_.local_dir, {{"a.txt", "a-conflict.txt", 1}}));
        EXPECT_EQ(error_of(resolve(app, "a.txt", "local")), "another sync pass is running on this folder");
        EXPECT_EQ(base::read_file(local("a.txt")).value_or(""), "remote a");
        EXPECT_EQ(remote_tree().at("a.txt"), "remote a");

        release_end = base::FileDescriptor();
        sync::wait_for(other);
        const auto left = resolve(app, "a.txt", "local");
        ASSERT_TRUE(left) << left.error();
        EXPECT_TRUE(left->empty());
      },
      false);
  EXPECT_EQ(remote_tree().at("a.txt"), "local a");
  EXPECT_FALSE(fs::exists(local("a-conflict.txt")));
}

}  // namespace
}  // namespace orvix::shell
