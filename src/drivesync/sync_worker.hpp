// The drive-sync worker: the one thread that runs sync passes. Each cycle adopts what
// "config.json" holds, runs a pass when one is due and records its result, then sleeps until
// the interval has passed or a command wakes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/webview/application.hpp"
#include "src/drivesync/wake_channel.hpp"
#include "sync/src/engine/sync_pass.hpp"

namespace orvix::shell {

// Takes the wake-up channel's receiving end out of the drive sync and starts the worker on a
// thread of its own, which is never joined.
std::expected<void, std::string> spawn_ticker(platform::Application& app);
// Returns only when the wake-up channel is closed.
void ticker_loop(platform::Application& app, std::shared_ptr<WakeChannel> receiver);

// "Idle — ↑{} ↓{}", with ", {} error(s)" when actions failed.
std::string idle_message(const sync::SyncSummary& summary);
// Milliseconds since the Unix epoch; 0 for a clock set before it.
std::uint64_t unix_time_ms(std::chrono::system_clock::time_point now);

}  // namespace orvix::shell
