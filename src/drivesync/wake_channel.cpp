/*
 * Counts wake-ups under one mutex and signals a condition variable; a wait clears the whole count,
 * so any sends between two waits become one message.
 */
#include "src/drivesync/wake_channel.hpp"

namespace orvix::shell {

bool WakeChannel::send() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    ++queued_;
  }
  arrived_.notify_one();
  return true;
}

void WakeChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  arrived_.notify_all();
}

WakeChannel::Woken WakeChannel::wait_until(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  const auto ready = [this] { return queued_ > 0 || closed_; };
  if (!deadline) {
    arrived_.wait(lock, ready);
  } else if (!arrived_.wait_until(lock, *deadline, ready)) {
    return Woken::deadline;
  }
  // Queued wake-ups outrank closing: they are still reported once before closed is.
  if (queued_ == 0) return Woken::closed;
  queued_ = 0;
  return Woken::message;
}

}  // namespace orvix::shell
