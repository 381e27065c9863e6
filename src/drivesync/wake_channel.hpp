// The worker's wake-up channel: sending never blocks, wake-ups queue up while the worker is
// busy, and the worker drains them in one go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace orvix::shell {

class WakeChannel {
 public:
  enum class Woken { message, deadline, closed };

  // False once the channel is closed.
  bool send();
  // Drops the sending side: a waiting receiver sees the channel closed once it is empty.
  void close();
  // Blocks until a message arrives, the deadline passes or the channel is closed; a message
  // takes every other one queued with it. No deadline waits without one.
  Woken wait_until(std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::size_t queued_ = 0;
  bool closed_ = false;
};

}  // namespace orvix::shell
