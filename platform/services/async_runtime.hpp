// The asynchronous runtime: a small worker pool for short tasks, a blocking pool for tasks
// that wait on the network, the disk or a lock, and delayed tasks that can be cancelled.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace orvix::platform {

using Task = std::move_only_function<void()>;

// The handle of one delayed task.
class DelayedTask {
 public:
  DelayedTask() = default;
  // True when the task had not started and now never will; false when it has started,
  // has run, was cancelled before, or the handle is empty.
  bool cancel();

 private:
  friend class AsyncRuntime;
  enum State : int { Pending, Started, Cancelled };
  explicit DelayedTask(std::shared_ptr<std::atomic<int>> state) : state_(std::move(state)) {}
  std::shared_ptr<std::atomic<int>> state_;
};

struct RuntimeOptions {
  std::size_t workers = 2;
  // The blocking pool starts a thread for each task that finds none free, up to this many, so
  // that tasks waiting long (for a sync pass, say) never hold back the others. A thread that
  // has found nothing to do for the keep-alive ends.
  std::size_t blocking = 512;
  std::chrono::milliseconds blocking_keep_alive{10'000};
  // Tests drive time themselves with advance_clock, so that delays are checked by order,
  // not by waiting.
  bool manual_clock = false;
};

class AsyncRuntime {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AsyncRuntime(RuntimeOptions options = {});
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Tasks posted after shutdown has begun are dropped.
  void post(Task task);
  void post_blocking(Task task);
  // Runs the task on the worker pool once the delay has passed, unless it is cancelled first.
  DelayedTask post_after(std::chrono::milliseconds delay, Task task);

  // Orderly end: delayed tasks that are not yet due are dropped, tasks already queued still
  // run, then every thread is joined. Idempotent; never call it from one of the runtime's
  // own threads.
  void shutdown();

  // Manual clock only: moves time on and queues every delayed task that is then due.
  void advance_clock(std::chrono::milliseconds step);
  // Waits until no posted task is queued or running on either pool.
  void wait_idle();

 private:
  struct Pool;
  struct Delayed {
    std::shared_ptr<std::atomic<int>> state;
    Task task;
  };

  Clock::time_point now() const;
  void queue_due(std::unique_lock<std::mutex>& lock);
  void run_timer();

  std::unique_ptr<Pool> workers_;
  std::unique_ptr<Pool> blocking_;

  mutable std::mutex timer_mutex_;
  std::condition_variable timer_wake_;
  std::multimap<Clock::time_point, Delayed> delayed_;
  std::optional<Clock::time_point> manual_now_;
  bool stopping_ = false;
  std::thread timer_;
};

}  // namespace orvix::platform
