// The drive sync in the real program, started in a desktop session of the test's own: the
// tray's drive-sync entries as the desktop's tray reads them after each status change, the
// "Sync now" entry, and "Quit" while a pass runs. The session's bus has no secret service, so
// the configuration carries its password in the file, as an older one may.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "src/tests/desktop_session.hpp"
#include "src/tests/tray_watcher.hpp"
#include "sync/tests/pass_fixture.hpp"

namespace orvix::testing {
namespace {

namespace fs = std::filesystem;

using sync::env;

struct Session {
  PrivateBus bus;
  PrivateDisplay display;
  ProgramHome home;
  const std::string remote_base = "program-" + std::to_string(::getpid());

  fs::path sync_folder() const { return home.path() / "Sync"; }
  void write_big(const std::string& name) const {
    fs::create_directories(sync_folder());
    std::ofstream(sync_folder() / name, std::ios::binary) << std::string(1 << 20, 'b');
  }
  // Uploads throttled, so that a pass over a file of 1 MiB lasts a few seconds.
  void write_config() const {
    const nlohmann::ordered_json config{{"serverUrl", env("ORVIX_TEST_DAV_URL")},
                                        {"email", env("ORVIX_TEST_DAV_USER")},
                                        {"password", env("ORVIX_TEST_DAV_PASSWORD")},
                                        {"localDir", sync_folder().string()},
                                        {"remoteBase", remote_base},
                                        {"uploadLimitBps", 256 * 1024}};
    fs::create_directories(home.config() / "orvix-sync");
    std::ofstream(home.config() / "orvix-sync/config.json") << config.dump();
  }
  ~Session() {
    auto root = sync::new_webdav_client(env("ORVIX_TEST_DAV_URL"), env("ORVIX_TEST_DAV_USER"),
                                        env("ORVIX_TEST_DAV_PASSWORD"), "");
    (void)sync::dav_delete(root, remote_base);
  }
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
  const auto reads = [&](const std::string& status) {
    std::vector<TrayMenuEntry> entries;
    const bool seen = eventually([&] {
      return (entries = shown_sync_entries(watcher.menu(*item))) == sync_entries(status, false);
    });
    EXPECT_TRUE(seen) << status << ": " << (entries.empty() ? "no menu" : entries[0].label);
    return seen;
  };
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

}  // namespace
}  // namespace orvix::testing
