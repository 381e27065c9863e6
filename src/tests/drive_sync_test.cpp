#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "src/drivesync/drive_sync.hpp"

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

}  // namespace
}  // namespace orvix::shell
