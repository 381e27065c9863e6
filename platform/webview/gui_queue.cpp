/*
 * Runs closures on the GUI thread's GLib main loop. post appends to a locked deque and, when no
 * dispatch is pending and the queue is not stopped, attaches an idle source that runs one task per
 * turn until the deque empties. run_and_wait blocks on a shared Waiter that wakes once its task
 * has run or been destroyed; close destroys queued tasks so such waiters return.
 */
#include "platform/webview/gui_queue.hpp"
#include "platform/webview/gui_thread.hpp"

#include <condition_variable>

#include <glib.h>

namespace orvix::platform {
namespace {

// done means the task is gone, whether it ran or was dropped; ran means it finished running.
struct Waiter {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool ran = false;
};

// Travels with a waited-for task: whether the task runs or is dropped, the waiter wakes
// when it goes.
class WakeOnDrop {
 public:
  explicit WakeOnDrop(std::shared_ptr<Waiter> waiter) : waiter_(std::move(waiter)) {}
  WakeOnDrop(WakeOnDrop&&) = default;
  // A moved-from holder has no waiter and must not signal.
  ~WakeOnDrop() {
    if (!waiter_) return;
    std::lock_guard lock(waiter_->mutex);
    waiter_->done = true;
    waiter_->done_cv.notify_all();
  }
  void ran() {
    std::lock_guard lock(waiter_->mutex);
    waiter_->ran = true;
  }

 private:
  std::shared_ptr<Waiter> waiter_;
};

}  // namespace

GuiQueue::GuiQueue() : gui_thread_(std::this_thread::get_id()) {}

bool GuiQueue::post(std::move_only_function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    // A pending idle source will find the new task. After stop nothing is scheduled, so the task
    // waits for close to drop it.
    if (scheduled_ || stopped_) return true;
    scheduled_ = true;
  }
  schedule();
  return true;
}

bool GuiQueue::post_after(std::chrono::milliseconds delay, std::move_only_function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
  }
  struct Due {
    std::shared_ptr<GuiQueue> queue;
    std::move_only_function<void()> task;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        auto* due = static_cast<Due*>(data);
        // The timer holds the queue through its shared pointer; post refuses the task if the queue
        // closed meanwhile.
        due->queue->post(std::move(due->task));
        return G_SOURCE_REMOVE;
      },
      new Due{shared_from_this(), std::move(task)}, [](gpointer data) { delete static_cast<Due*>(data); });
  return true;
}

bool GuiQueue::run_and_wait(std::move_only_function<void()> task) {
  if (is_gui_thread()) {
    task();
    return true;
  }
  auto waiter = std::make_shared<Waiter>();
  post([task = std::move(task), wake = WakeOnDrop(waiter)]() mutable {
    task();
    wake.ran();
  });
  std::unique_lock lock(waiter->mutex);
  waiter->done_cv.wait(lock, [&] { return waiter->done; });
  return waiter->ran;
}

void GuiQueue::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

bool GuiQueue::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_ || closed_;
}

void GuiQueue::close() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Destroying the tasks after the lock is released keeps their destructors, which wake waiters,
    // from running under mutex_.
    dropped.swap(tasks_);
  }
}

void GuiQueue::schedule() {
  GSource* source = g_idle_source_new();
  // Replies and window changes should not wait behind redraws.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer self) -> gboolean {
        // The source's data is a heap copy of shared_from_this, so the queue lives until GLib
        // frees it.
        return (*static_cast<std::shared_ptr<GuiQueue>*>(self))->dispatch() ? G_SOURCE_CONTINUE
                                                                             : G_SOURCE_REMOVE;
      },
      new std::shared_ptr<GuiQueue>(shared_from_this()),
      [](gpointer self) { delete static_cast<std::shared_ptr<GuiQueue>*>(self); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

bool GuiQueue::dispatch() {
  assert_gui_thread();
  // One task per turn of the loop, so that a flood of posts cannot starve input and drawing.
  std::move_only_function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || tasks_.empty()) {
      scheduled_ = false;
      return false;
    }
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  // The task runs outside the lock, so it may post further tasks.
  task();
  return true;
}

}  // namespace orvix::platform
