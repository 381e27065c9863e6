// The runtime's pools, delayed tasks and shutdown. Delays are checked with the manual clock:
// what has run is asserted before and after a task falls due, never after waiting.
#include "platform/services/async_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvix::platform {
namespace {

using namespace std::chrono_literals;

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
