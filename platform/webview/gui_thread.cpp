/*
 * Keeps the GUI thread's id in an atomic and aborts with the caller's location when checked from
 * any other thread.
 */
#include "platform/webview/gui_thread.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace orvix::platform {
namespace {

std::atomic<std::thread::id> gui_thread;

}  // namespace

void mark_gui_thread() { gui_thread.store(std::this_thread::get_id()); }

void assert_gui_thread(std::source_location where) {
  const std::thread::id marked = gui_thread.load(std::memory_order_relaxed);
  // A default id means no thread is marked yet, so every caller passes.
  if (marked == std::thread::id() || marked == std::this_thread::get_id()) return;
  std::fprintf(stderr, "%s:%u: %s: called off the GUI thread\n", where.file_name(), where.line(),
               where.function_name());
  std::abort();
}

}  // namespace orvix::platform
