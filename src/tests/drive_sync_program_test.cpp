// The drive sync in the real program, started in a desktop session of the test's own: the
// tray's drive-sync entries as the desktop's tray reads them after each status change, the
// "Sync now" entry, "Quit" while a pass runs, and a start while the keyring is locked. The
// session's bus has no secret service unless the test brings its own, so the configuration
// then carries its password in the file, as an older one may.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "src/tests/desktop_session.hpp"
#include "src/tests/private_keyring.hpp"
#include "src/tests/tray_watcher.hpp"
#include "sync/src/records/sync_password.hpp"
#include "sync/tests/pass_fixture.hpp"

namespace orvix::testing {
namespace {

namespace fs = std::filesystem;

using sync::env;

// The program's home, its sync folder and the account's remote folder.
struct SyncSetUp {
  ProgramHome home;
  const std::string remote_base = "program-" + std::to_string(::getpid());

  fs::path sync_folder() const { return home.path() / "Sync"; }
  void write_big(const std::string& name) const {
    fs::create_directories(sync_folder());
    std::ofstream(sync_folder() / name, std::ios::binary) << std::string(1 << 20, 'b');
  }
  // Uploads throttled, so that a pass over a file of 1 MiB lasts a few seconds. The password
  // in the file only when asked for.
  void write_config(bool with_password = true) const {
    nlohmann::ordered_json config{{"serverUrl", env("ORVIX_TEST_DAV_URL")},
                                  {"email", env("ORVIX_TEST_DAV_USER")},
                                  {"localDir", sync_folder().string()},
                                  {"remoteBase", remote_base},
                                  {"uploadLimitBps", 256 * 1024}};
    if (with_password) config["password"] = env("ORVIX_TEST_DAV_PASSWORD");
    fs::create_directories(home.config() / "orvix-sync");
    std::ofstream(home.config() / "orvix-sync/config.json") << config.dump();
  }
  ~SyncSetUp() {
    auto root = sync::new_webdav_client(env("ORVIX_TEST_DAV_URL"), env("ORVIX_TEST_DAV_USER"),
                                        env("ORVIX_TEST_DAV_PASSWORD"), "");
    (void)sync::dav_delete(root, remote_base);
  }
};

struct Session : SyncSetUp {
  PrivateBus bus;
  PrivateDisplay display;
};

// The drive-sync part of the menu: the status line and the three entries.
std::vector<TrayMenuEntry> sync_entries(const std::string& status, bool paused) {
  return {{0, "Drive sync: " + status, false, false},
          {0, "Sync now", true, false},
          {0, paused ? "Resume sync" : "Pause sync", true, false},
          {0, "Open sync folder", true, false}};
}

std::vector<TrayMenuEntry> shown_sync_entries(const std::vector<TrayMenuEntry>& menu) {
  std::vector<TrayMenuEntry> entries;
  for (std::size_t i = 3; i < 7 && i < menu.size(); ++i) {
    entries.push_back(menu[i]);
    entries.back().id = 0;
  }
  return entries;
}

// Whether the tray's drive-sync entries read so, within a minute.
bool tray_reads(TrayWatcher& watcher, const TrayWatcher::Item& item, const std::string& status, bool paused = false) {
  std::vector<TrayMenuEntry> entries;
  const bool seen = eventually([&] {
    return (entries = shown_sync_entries(watcher.menu(item))) == sync_entries(status, paused);
  });
  EXPECT_TRUE(seen) << status << ": " << (entries.empty() ? "no menu" : entries[0].label);
  return seen;
}

TEST(DriveSyncProgram, TheTrayFollowsTheStatusAndQuitEndsTheProgramDuringAPass) {
  ASSERT_FALSE(env("ORVIX_TEST_DAV_URL").empty()) << "run inside scripts/rig/run-in-rig";
  Session session;
  session.write_config();
  session.write_big("first.bin");
  setenv("DBUS_SESSION_BUS_ADDRESS", session.bus.address().c_str(), 1);
  TrayWatcher watcher;
  auto program = std::make_unique<Program>(session.home, session.bus, &session.display,
                                           Program::Options{{"--minimized"}, {}});
  const auto item = watcher.wait_for_item();
  ASSERT_TRUE(item) << program->errors();
  const auto reads = [&](const std::string& status) { return tray_reads(watcher, *item, status); };
  // The tray keeps "Syncing…" through the pass's progress, until its result.
  ASSERT_TRUE(reads("Syncing\u2026"));
  ASSERT_TRUE(reads("Idle \u2014 \u21911 \u21930"));

  session.write_big("second.bin");
  const auto menu = watcher.menu(*item);
  ASSERT_TRUE(watcher.click(*item, entry_labelled(menu, "Sync now")->id));
  ASSERT_TRUE(reads("Syncing\u2026"));
  ASSERT_TRUE(watcher.click(*item, entry_labelled(menu, "Quit")->id));
  EXPECT_EQ(program->wait(), 0) << program->errors();
  EXPECT_EQ(program->errors().find(env("ORVIX_TEST_DAV_PASSWORD")), std::string::npos);
}

// The program started as at a login with autostart, before the user has unlocked the keyring:
// the account's password is in the keyring, which is locked, and its prompt waits for an
// answer. The secret service on the session's bus is the test's own, with gcr's prompter.
class LockedKeyringProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(env("ORVIX_TEST_DAV_URL").empty()) << "run inside scripts/rig/run-in-rig";
    ASSERT_TRUE(keyring_.ready());
    ASSERT_TRUE(sync::store_sync_password(env("ORVIX_TEST_DAV_URL"), env("ORVIX_TEST_DAV_USER"),
                                          sync::Password(env("ORVIX_TEST_DAV_PASSWORD"))));
    sync_.write_config(false);
    fs::create_directories(sync_.sync_folder());
    std::ofstream(sync_.sync_folder() / "a.txt") << "a";
    ASSERT_TRUE(keyring_.lock());
    keyring_.start_prompter();
    program_ = std::make_unique<Program>(sync_.home, keyring_.bus(), &display_, Program::Options{});
    item_ = watcher_.wait_for_item();
    ASSERT_TRUE(item_) << program_->errors();
    ASSERT_TRUE(keyring_.wait_for_prompt()) << "the worker never asked for the password";
  }

  // Declared first: it sets the session bus for everything of this process after it.
  PrivateKeyring keyring_;
  SyncSetUp sync_;
  PrivateDisplay display_;
  TrayWatcher watcher_;
  std::unique_ptr<Program> program_;
  std::optional<TrayWatcher::Item> item_;
};

// While the prompt waits: the main window is on the screen, the tray says that the sync has
// begun, a second start is handed over, and SIGTERM ends the program as "Quit" does.
TEST_F(LockedKeyringProgram, NothingWaitsForThePrompt) {
  EXPECT_TRUE(display_.wait_for_map()) << "no main window while the prompt waits";
  EXPECT_TRUE(tray_reads(watcher_, *item_, "Syncing\u2026"));
  HandOverMonitor monitor(keyring_.bus());
  Program second(sync_.home, keyring_.bus(), &display_, {{"orvix://open/mail"}, {}});
  EXPECT_EQ(second.wait(), 0) << second.errors();
  EXPECT_TRUE(eventually([&] { return monitor.calls().size() == 1; }));
  program_->terminate();
  EXPECT_EQ(program_->wait(), 0) << program_->errors();
}

// The user unlocks the keyring at its prompt: the pass that waited for it runs.
TEST_F(LockedKeyringProgram, TheSyncStartsOnceThePromptIsAnswered) {
  keyring_.answer_prompt();
  EXPECT_TRUE(tray_reads(watcher_, *item_, "Idle \u2014 \u21911 \u21930"));
  program_->terminate();
  EXPECT_EQ(program_->wait(), 0) << program_->errors();
}

// The prompt is refused: the keyring gives no password, and the server refuses the pass
// without one; the status says so.
TEST_F(LockedKeyringProgram, ARefusedPromptEndsInTheServersError) {
  keyring_.end_prompter();
  std::string shown;
  EXPECT_TRUE(eventually([&] {
    const auto entries = shown_sync_entries(watcher_.menu(*item_));
    shown = entries.empty() ? "" : entries[0].label;
    return shown.starts_with("Drive sync: Error: ");
  })) << shown;
  EXPECT_NE(shown.find("401"), std::string::npos) << shown;
  program_->terminate();
  EXPECT_EQ(program_->wait(), 0) << program_->errors();
}

}  // namespace
}  // namespace orvix::testing
