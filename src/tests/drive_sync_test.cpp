#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "base/tests/temp_folder.hpp"
#include "src/drivesync/conflict_resolution.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/drivesync/sync_commands.hpp"
#include "src/drivesync/sync_status.hpp"
#include "src/drivesync/sync_worker.hpp"
#include "platform/webview/process.hpp"
#include "sync/src/webdav/remote_listing.hpp"

namespace orvix::shell {
namespace {

using namespace std::chrono_literals;
using Woken = WakeChannel::Woken;

TEST(WakeChannel, WakeUpsSentWhileBusyLeadToOneWaking) {
  WakeChannel channel;
  for (int i = 0; i < 5; ++i) channel.send();
  EXPECT_EQ(channel.wait_until(std::chrono::steady_clock::now() + 10s), Woken::message);
  EXPECT_EQ(channel.wait_until(std::chrono::steady_clock::now() + 20ms), Woken::deadline);
}

TEST(WakeChannel, AWaitWithoutDeadlineEndsOnASendFromAnotherThread) {
  WakeChannel channel;
  std::jthread sender([&] {
    std::this_thread::sleep_for(20ms);
    channel.send();
  });
  EXPECT_EQ(channel.wait_until(std::nullopt), Woken::message);
}

TEST(WakeChannel, AClosedChannelEndsTheWaitOnceItIsEmpty) {
  WakeChannel channel;
  channel.send();
  channel.close();
  EXPECT_EQ(channel.wait_until(std::nullopt), Woken::message);
  EXPECT_EQ(channel.wait_until(std::nullopt), Woken::closed);
}

// "Quit" during a pass ends the program while the worker, never joined, reads a listing with
// the patterns the sync keeps for the process's life.
TEST(ProcessEnd, TheStatusStandsWhileTheWorkerReadsAListing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string body = "<D:multistatus xmlns:D=\"DAV:\">";
        for (int i = 0; i < 2000; ++i) {
          body += "<D:response><D:href>/file-" + std::to_string(i) + "</D:href></D:response>";
        }
        body += "</D:multistatus>";
        std::atomic<bool> reading = false;
        std::thread([&] {
          for (;;) {
            (void)sync::read_multistatus(body, {}, "");
            reading = true;
          }
        }).detach();
        while (!reading) std::this_thread::yield();
        platform::end_process(3);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(DriveSync, TheFirstStatusFollowsTheHeldConfiguration) {
  struct Case {
    std::optional<bool> paused;  // none: no configuration
    const char* state;
    const char* message;
  };
  for (const Case& c : {Case{std::nullopt, "off", "Not set up"}, Case{false, "idle", "Idle"},
                        Case{true, "paused", "Paused"}}) {
    std::optional<sync::SyncConfig> held;
    if (c.paused) {
      held.emplace();
      held->paused = *c.paused;
    }
    const DriveSync drive(held);
    EXPECT_EQ(drive.status.state, c.state);
    EXPECT_EQ(drive.status.message, c.message);
    EXPECT_FALSE(drive.status.lastSyncMs);
    EXPECT_FALSE(drive.status.summary);
    EXPECT_TRUE(drive.wake_receiver);
    EXPECT_EQ(drive.generation, 0u);
    EXPECT_FALSE(drive.sync_requested);
  }
}

TEST(SyncStatusJson, KeysInTheirOrderAndNullWithoutARecordedPass) {
  SyncStatus status{"syncing", "Scanning\u2026", std::nullopt, std::nullopt};
  EXPECT_EQ(write_sync_status(status).dump(),
            "{\"state\":\"syncing\",\"message\":\"Scanning\u2026\",\"lastSyncMs\":null,\"summary\":null}");
  sync::SyncSummary summary;
  summary.uploaded = 3;
  summary.downloaded = 1;
  summary.deleted_local = 2;
  summary.deleted_remote = 4;
  summary.mkdir_local = 5;
  summary.mkdir_remote = 6;
  summary.conflicts = 1;
  summary.conflict_copies = {"a-conflict.txt"};
  summary.errors = 7;
  summary.activity = {sync::new_activity_entry(1, "upload", "a.txt")};
  summary.conflict_records = {{"a.txt", "a-conflict.txt", 1}};
  status = {"idle", "Idle", 1700000000123u, summary};
  EXPECT_EQ(write_sync_status(status).dump(),
            R"({"state":"idle","message":"Idle","lastSyncMs":1700000000123,"summary":{"uploaded":3,)"
            R"("downloaded":1,"deletedLocal":2,"deletedRemote":4,"mkdirLocal":5,"mkdirRemote":6,)"
            R"("conflicts":1,"conflictCopies":["a-conflict.txt"],"errors":7}})");
}

TEST(SyncStatusJson, PublicStateAndConflictList) {
  SyncPublicState state;
  state.status = not_set_up_status();
  EXPECT_EQ(write_public_state(state).dump(),
            R"({"configured":false,"serverUrl":"","email":"","localDir":"","remoteBase":"",)"
            R"("intervalMs":30000,"excludes":[],"uploadLimitKbps":0,"downloadLimitKbps":0,"paused":false,)"
            R"("conflicts":0,"status":{"state":"off","message":"Not set up","lastSyncMs":null,"summary":null}})");
  EXPECT_EQ(write_conflicts({}).dump(), "[]");
  EXPECT_EQ(write_conflicts({{"a.txt", "a-c.txt", 5}, {"b", "b-c", 6}}).dump(),
            R"([{"path":"a.txt","conflictCopy":"a-c.txt","detectedMs":5},)"
            R"({"path":"b","conflictCopy":"b-c","detectedMs":6}])");
  EXPECT_EQ(write_activity({{1, "upload", "a.txt", ""}, {2, "error", "", "upload a.txt: 500"}}).dump(),
            R"([{"tsMs":1,"kind":"upload","path":"a.txt"},{"tsMs":2,"kind":"error","detail":"upload a.txt: 500"}])");
}

TEST(SyncStatusText, TheTrayLineKeepsTheFirst64Characters) {
  const std::string sixty_four(64, 'x');
  const std::string seventy = sixty_four + "yyyyyy";
  std::string multibyte;
  for (int i = 0; i < 70; ++i) multibyte += "\u00fc";
  std::string sixty_four_multibyte;
  for (int i = 0; i < 64; ++i) sixty_four_multibyte += "\u00fc";
  EXPECT_EQ(tray_status_text("Paused"), "Drive sync: Paused");
  EXPECT_EQ(tray_status_text(sixty_four), "Drive sync: " + sixty_four);
  EXPECT_EQ(tray_status_text(seventy), "Drive sync: " + sixty_four);
  EXPECT_EQ(tray_status_text(multibyte), "Drive sync: " + sixty_four_multibyte);
}

TEST(SyncWorkerText, IdleMessagesAndTheClock) {
  sync::SyncSummary summary;
  summary.uploaded = 3;
  EXPECT_EQ(idle_message(summary), "Idle \u2014 \u21913 \u21930");
  summary.errors = 2;
  EXPECT_EQ(idle_message(summary), "Idle \u2014 \u21913 \u21930, 2 error(s)");
  using std::chrono::system_clock;
  EXPECT_EQ(unix_time_ms(system_clock::time_point(std::chrono::nanoseconds(1'700'000'000'123'999'999))),
            1'700'000'000'123u);
  EXPECT_EQ(unix_time_ms(system_clock::time_point(-std::chrono::hours(24))), 0u);
}

TEST(SyncFolder, MadeAbsoluteWithoutTouchingTheDisk) {
  testing::TempFolder temp;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(temp.path());
  const std::string here = temp.path().string();
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Sync", here + "/Sync"},
      {"./x", here + "/x"},
      {".", here},
      {"./", here + "/"},
      {"a/./b/../c/", here + "/a/b/../c/"},
      {"/a//b/./c/../d/", "/a/b/c/../d/"},
      {"/", "/"},
      {"//srv/x", "//srv/x"},
      {"///srv/x", "/srv/x"},
  };
  for (const auto& [given, stored] : cases) {
    EXPECT_EQ(absolute_sync_folder(given).value_or("<error>"), stored) << given;
  }
  std::filesystem::current_path(cwd);
}

TEST(ConflictResolutionWords, TrimmedAndLowerCasedOrRefused) {
  const std::vector<std::pair<std::string, std::optional<Resolution>>> cases{
      {"local", Resolution::KeepLocal},     {" Keep-Local ", Resolution::KeepLocal},
      {"KEEPLOCAL", Resolution::KeepLocal}, {"remote", Resolution::KeepRemote},
      {"keep-remote", Resolution::KeepRemote}, {"KeepRemote", Resolution::KeepRemote},
      {"both", Resolution::KeepBoth},       {"KEEPBOTH", Resolution::KeepBoth},
      {"\tkeep-both\n", Resolution::KeepBoth}, {"mine", std::nullopt},
      {"keep local", std::nullopt},         {"", std::nullopt},
  };
  for (const auto& [word, resolution] : cases) EXPECT_EQ(parse_resolution(word), resolution) << word;
}

// Every control character is written as an escape, DEL and the C1 controls too, so that none
// can act on a terminal or hide what follows; the characters after them stay as they are.
TEST(QuotedText, EscapesQuotesBackslashesAndEveryControlCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"mine", R"("mine")"},
      {"a\"b\\c\n\x01", R"("a\"b\\c\n\u0001")"},
      {"\b\f\r\t\x1f", R"("\b\f\r\t\u001f")"},
      {"del\x7f", R"("del\u007f")"},
      {"\xc2\x80 \xc2\x85 \xc2\x9b[2J \xc2\x9f", R"("\u0080 \u0085 \u009b[2J \u009f")"},
      {"\xc2\xa0 caf\xc3\xa9 \xe2\x80\x94", "\"\xc2\xa0 caf\xc3\xa9 \xe2\x80\x94\""},
      {"bad \xff\xfe byte", "\"bad \xef\xbf\xbd\xef\xbf\xbd byte\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quoted_text(text), quoted) << text;
}

// The password is masked wherever it stands as a token of its own; its letters inside a
// longer word are left, so that a short password garbles no text.
TEST(SyncErrors, NeverCarryThePassword) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"s3cret", "login s3cret failed, s3cret again", "login *** failed, *** again"},
      {"s3cret", "s3cret", "***"},
      {"s3cret", "https://alice:s3cret@dav.example.org/: 401", "https://alice:***@dav.example.org/: 401"},
      {"s3cret", "password=\"s3cret\"", "password=\"***\""},
      {"s3cret", "nothing here", "nothing here"},
      {"e", "Error: PUT e.txt: 507", "Error: PUT ***.txt: 507"},
      {"e", "Could not resolve host: example.org", "Could not resolve host: example.org"},
      {"e", "e", "***"},
      {"ab", "abab ab", "abab ***"},
      {"pw", "caf\xc3\xa9pw pw\xc3\xa9 pw", "caf\xc3\xa9pw pw\xc3\xa9 ***"},
      // Typographic quotes, guillemets, an ellipsis, no-break spaces and CJK brackets.
      {"s3cret", "\xe2\x80\x9cs3cret\xe2\x80\x9d \xc2\xabs3cret\xc2\xbb s3cret\xe2\x80\xa6",
       "\xe2\x80\x9c***\xe2\x80\x9d \xc2\xab***\xc2\xbb ***\xe2\x80\xa6"},
      {"s3cret", "\xc2\xa0s3cret\xc2\xa0 \xe3\x80\x8cs3cret\xe3\x80\x8d", "\xc2\xa0***\xc2\xa0 \xe3\x80\x8c***\xe3\x80\x8d"},
      // A byte that is no character beside it.
      {"s3cret", "\xffs3cret\x80", "\xff***\x80"},
      {"p@ss", "alice:p@ss@host, xp@ss", "alice:***@host, xp@ss"},
      {"", "kept as it is", "kept as it is"},
  };
  for (const auto& [password, text, masked] : cases) {
    EXPECT_EQ(without_password(text, sync::Password(password)), masked) << password << " in " << text;
  }
}

}  // namespace
}  // namespace orvix::shell
