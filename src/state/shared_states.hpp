// The shell's shared states, created by the run routine and kept until the process ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/services/async_runtime.hpp"
#include "src/deeplink/pending_action.hpp"

namespace orvix::shell {

struct AppState {
  std::atomic<std::uint32_t> badge_count{0};  // the unread count the server last gave
  std::atomic<bool> quitting{false};          // the user chose "Quit"; never reset
};

struct DeepLinkState {
  std::mutex mutex;  // held only to append one action or to take them all
  std::vector<PendingAction> pending;  // in arrival order
};

// The runtime on which the commands that wait on the network run; it outlives the
// application.
struct CommandRuntime {
  platform::AsyncRuntime& runtime;
};

}  // namespace orvix::shell
