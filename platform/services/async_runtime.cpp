#include "platform/services/async_runtime.hpp"

#include <cstdio>
#include <deque>
#include <exception>
#include <system_error>
#include <vector>

namespace orvix::platform {

namespace {

void run_task(Task& task) {
  // A throwing task must not take its pool thread down with it.
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "background task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "background task failed\n");
  }
}

}  // namespace

bool DelayedTask::cancel() {
  if (!state_) return false;
  int expected = Pending;
  return state_->compare_exchange_strong(expected, Cancelled);
}

// A pool either keeps its threads for good (`keep_alive` none) or starts them as tasks come,
// one for each task that finds no thread waiting, and lets each end once it has waited the
// keep-alive for work in vain.
struct AsyncRuntime::Pool {
  Pool(std::size_t size, std::optional<std::chrono::milliseconds> idle_end)
      : most(size), keep_alive(idle_end) {
    if (keep_alive) return;
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < size; ++i) start_thread();
  }

  void post(Task task) {
    std::vector<std::thread> finished;
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      queue.push_back(std::move(task));
      // A task no waiting thread will take gets a thread of its own. When none can be started,
      // it waits for one that is running.
      if (keep_alive && queue.size() > waiting && threads.size() < most) start_thread();
      finished.swap(ended);
    }
    wake.notify_one();
    for (auto& thread : finished) thread.join();
  }

  // Under the lock.
  void start_thread() {
    try {
      std::thread thread([this] { run(); });
      const auto id = thread.get_id();
      threads.emplace(id, std::move(thread));
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "background thread not started: %s\n", e.what());
    }
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      const auto ready = [this] { return stopping || !queue.empty(); };
      ++waiting;
      const bool woken = keep_alive ? wake.wait_for(lock, *keep_alive, ready) : (wake.wait(lock, ready), true);
      --waiting;
      if (queue.empty()) {
        // Idle for the keep-alive: the next post joins this thread. At the stop, stop() does.
        if (!woken && !stopping) retire();
        return;
      }
      Task task = std::move(queue.front());
      queue.pop_front();
      ++active;
      lock.unlock();
      run_task(task);
      task = nullptr;  // captured state dies here, not under the lock
      lock.lock();
      --active;
      if (is_idle()) idle.notify_all();
    }
  }

  // Under the lock, on the thread that ends.
  void retire() {
    const auto self = threads.find(std::this_thread::get_id());
    ended.push_back(std::move(self->second));
    threads.erase(self);
  }

  bool is_idle() const { return queue.empty() && active == 0; }

  // Returns whether the pool had anything to do while it was waited for.
  bool wait_idle() {
    std::unique_lock lock(mutex);
    const bool busy = !is_idle();
    idle.wait(lock, [this] { return is_idle(); });
    return busy;
  }

  void stop() {
    std::vector<std::thread> all;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      all.swap(ended);
      for (auto& [id, thread] : threads) all.push_back(std::move(thread));
      threads.clear();
    }
    wake.notify_all();
    for (auto& thread : all) thread.join();
  }

  const std::size_t most;
  const std::optional<std::chrono::milliseconds> keep_alive;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Task> queue;
  std::size_t active = 0;
  std::size_t waiting = 0;  // threads waiting for a task
  bool stopping = false;
  std::map<std::thread::id, std::thread> threads;
  std::vector<std::thread> ended;  // retired, not yet joined
};

AsyncRuntime::AsyncRuntime(RuntimeOptions options)
    : workers_(std::make_unique<Pool>(options.workers, std::nullopt)),
      blocking_(std::make_unique<Pool>(options.blocking, options.blocking_keep_alive)) {
  if (options.manual_clock) {
    manual_now_ = Clock::now();
  } else {
    timer_ = std::thread([this] { run_timer(); });
  }
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::post(Task task) { workers_->post(std::move(task)); }

void AsyncRuntime::post_blocking(Task task) { blocking_->post(std::move(task)); }

DelayedTask AsyncRuntime::post_after(std::chrono::milliseconds delay, Task task) {
  auto state = std::make_shared<std::atomic<int>>(DelayedTask::Pending);
  {
    std::lock_guard lock(timer_mutex_);
    if (stopping_) return {};
    delayed_.emplace(now() + delay, Delayed{state, std::move(task)});
  }
  timer_wake_.notify_one();
  return DelayedTask(state);
}

void AsyncRuntime::shutdown() {
  std::multimap<Clock::time_point, Delayed> dropped;
  {
    std::lock_guard lock(timer_mutex_);
    if (stopping_) return;
    stopping_ = true;
    dropped.swap(delayed_);
  }
  timer_wake_.notify_one();
  if (timer_.joinable()) timer_.join();
  workers_->stop();
  blocking_->stop();
}

AsyncRuntime::Clock::time_point AsyncRuntime::now() const {
  return manual_now_ ? *manual_now_ : Clock::now();
}

void AsyncRuntime::queue_due(std::unique_lock<std::mutex>&) {
  const auto current = now();
  while (!delayed_.empty() && delayed_.begin()->first <= current) {
    auto node = delayed_.extract(delayed_.begin());
    workers_->post([state = std::move(node.mapped().state),
                    task = std::move(node.mapped().task)]() mutable {
      int expected = DelayedTask::Pending;
      if (state->compare_exchange_strong(expected, DelayedTask::Started)) task();
    });
  }
}

void AsyncRuntime::run_timer() {
  std::unique_lock lock(timer_mutex_);
  while (!stopping_) {
    queue_due(lock);
    if (delayed_.empty()) {
      timer_wake_.wait(lock);
    } else {
      timer_wake_.wait_until(lock, delayed_.begin()->first);
    }
  }
}

void AsyncRuntime::advance_clock(std::chrono::milliseconds step) {
  std::unique_lock lock(timer_mutex_);
  if (!manual_now_) return;
  *manual_now_ += step;
  queue_due(lock);
}

void AsyncRuntime::wait_idle() {
  // A task on one pool may post to the other: wait until a round finds both idle.
  while (workers_->wait_idle() | blocking_->wait_idle()) {
  }
}

}  // namespace orvix::platform
