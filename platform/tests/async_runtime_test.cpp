// The runtime's pools, delayed tasks and shutdown. Delays are checked with the manual clock:
// what has run is asserted before and after a task falls due, never after waiting.
#include "platform/services/async_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvix::platform {
namespace {

using namespace std::chrono_literals;

// The threads of this process now.
std::size_t thread_count() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(AsyncRuntime, DelayedTasksRunWhenDueInDueOrderUnlessCancelled) {
  AsyncRuntime runtime({.workers = 1, .blocking = 1, .manual_clock = true});
  std::string ran;  // one worker thread, and read only while the runtime is idle
  auto late = runtime.post_after(50ms, [&] { ran += "late "; });
  auto early = runtime.post_after(20ms, [&] { ran += "early "; });
  auto cancelled = runtime.post_after(30ms, [&] { ran += "cancelled "; });
  EXPECT_TRUE(cancelled.cancel());

  runtime.advance_clock(19ms);
  runtime.wait_idle();
  EXPECT_EQ(ran, "");
  runtime.advance_clock(1ms);
  runtime.wait_idle();
  EXPECT_EQ(ran, "early ");
  runtime.advance_clock(100ms);
  runtime.wait_idle();
  EXPECT_EQ(ran, "early late ");

  EXPECT_FALSE(early.cancel()) << "a task that has run cannot be cancelled";
  EXPECT_FALSE(cancelled.cancel()) << "nor one cancelled before";
  EXPECT_FALSE(DelayedTask().cancel());
}

TEST(AsyncRuntime, DelayedTaskRunsOnTheRealClock) {
  AsyncRuntime runtime;
  std::promise<std::thread::id> ran;
  runtime.post_after(1ms, [&] { ran.set_value(std::this_thread::get_id()); });
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
}

TEST(AsyncRuntime, PoolsRunTasksOffTheCallerAndSurviveAThrowingTask) {
  AsyncRuntime runtime({.workers = 1, .blocking = 1, .manual_clock = true});
  std::promise<std::thread::id> worker, blocking;
  runtime.post([] { throw std::runtime_error("boom"); });
  runtime.post_blocking([] { throw 42; });
  // A worker task that hands on to the blocking pool: wait_idle covers both.
  runtime.post([&] {
    worker.set_value(std::this_thread::get_id());
    runtime.post_blocking([&] { blocking.set_value(std::this_thread::get_id()); });
  });
  runtime.wait_idle();
  auto worker_id = worker.get_future();
  auto blocking_id = blocking.get_future();
  ASSERT_EQ(blocking_id.wait_for(0s), std::future_status::ready);
  EXPECT_NE(worker_id.get(), std::this_thread::get_id());
  EXPECT_NE(blocking_id.get(), std::this_thread::get_id());
}

// Tasks that wait long (a resolution behind a sync pass) never hold back the next one: it gets
// a thread of its own. The minute only keeps a fault from hanging the test.
TEST(AsyncRuntime, ABlockingTaskRunsWhileManyOthersWait) {
  AsyncRuntime runtime;
  std::promise<void> gate;
  const std::shared_future<void> opened = gate.get_future().share();
  for (int i = 0; i < 8; ++i) runtime.post_blocking([opened] { opened.wait(); });
  std::promise<void> ran;
  runtime.post_blocking([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(1min), std::future_status::ready);
  gate.set_value();
  runtime.wait_idle();
}

// Up to its limit the pool starts a thread for each waiting task; beyond it a task waits for
// one, and idle threads end after the keep-alive.
TEST(AsyncRuntime, TheBlockingPoolGrowsToItsLimitAndShrinksWhenIdle) {
  AsyncRuntime runtime({.workers = 1, .blocking = 2, .blocking_keep_alive = 1ms, .manual_clock = true});
  const std::size_t before = thread_count();
  std::promise<void> gate;
  const std::shared_future<void> opened = gate.get_future().share();
  std::atomic<bool> open = false, ran_after_opening = false;
  for (int i = 0; i < 2; ++i) runtime.post_blocking([opened] { opened.wait(); });
  runtime.post_blocking([&] { ran_after_opening = open.load(); });
  EXPECT_EQ(thread_count(), before + 2);
  open = true;
  gate.set_value();
  runtime.wait_idle();
  EXPECT_TRUE(ran_after_opening);
  // Only waits for the threads to end; how long they take is no concern here.
  for (int i = 0; i < 6000 && thread_count() != before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(thread_count(), before);
  // A later task starts a thread again.
  std::promise<void> later;
  runtime.post_blocking([&] { later.set_value(); });
  later.get_future().wait();
}

TEST(AsyncRuntime, ShutdownRunsQueuedTasksDropsDelayedOnesAndRefusesNewOnes) {
  AsyncRuntime runtime({.workers = 1, .blocking = 1, .manual_clock = true});
  std::atomic<int> queued = 0;
  bool delayed = false, late = false;
  for (int i = 0; i < 50; ++i) runtime.post([&] { ++queued; });
  runtime.post_blocking([&] { ++queued; });
  runtime.post_after(10ms, [&] { delayed = true; });

  runtime.shutdown();
  runtime.post([&] { late = true; });
  runtime.post_blocking([&] { late = true; });
  EXPECT_FALSE(runtime.post_after(0ms, [&] { late = true; }).cancel());
  runtime.advance_clock(1h);
  runtime.shutdown();

  EXPECT_EQ(queued, 51);
  EXPECT_FALSE(delayed);
  EXPECT_FALSE(late);
}

}  // namespace
}  // namespace orvix::platform
