// Closures for the GUI thread, posted from any thread and run by its event loop in order.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orvix::platform {

class GuiQueue : public std::enable_shared_from_this<GuiQueue> {
 public:
  // The calling thread becomes the GUI thread.
  GuiQueue();

  bool is_gui_thread() const { return std::this_thread::get_id() == gui_thread_; }
  // False once the queue is closed; the task is then dropped on the calling thread.
  bool post(std::move_only_function<void()> task);
  // Posts the task once the delay has passed, by a timer of the GUI thread's loop; false when
  // the queue is closed. A task that comes due after the close is dropped as post drops it.
  bool post_after(std::chrono::milliseconds delay, std::move_only_function<void()> task);
  // Runs the task on the GUI thread and waits for it; at once when called there.
  bool run_and_wait(std::move_only_function<void()> task);
  // GUI thread: runs nothing more of what is queued; close() drops it.
  void stop();
  // Whether stop() or close() was called: the event loop has been asked to end.
  bool stopped();
  // GUI thread: refuses further posts and drops what is queued, so that waiters return.
  void close();

 private:
  void schedule();
  // Runs the next queued task; false when none is left or the queue is stopped.
  bool dispatch();

  const std::thread::id gui_thread_;
  std::mutex mutex_;
  std::deque<std::move_only_function<void()>> tasks_;
  bool scheduled_ = false;
  bool stopped_ = false;
  bool closed_ = false;
};

}  // namespace orvix::platform
