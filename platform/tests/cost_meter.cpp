/*
 * Replaces every global operator new and delete of the program so that each heap block passes
 * through `allocate` and `release`, which keep a running total of usable bytes held and the
 * highest total seen. `measure` resets that peak to the current total before each run, takes the
 * run's processor time on the calling thread, and keeps the least time and the largest growth over
 * all runs. The counters are shared by all threads, so blocks that other threads allocate during a
 * run count in its bytes, though their processor time does not.
 */
#include "platform/tests/cost_meter.hpp"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

// Shared by every thread's allocations; `measure` stores into `most_held` before each run, and
// `allocate` only ever raises it.
std::atomic<std::size_t> held{0}, most_held{0};

void* allocate(std::size_t size, std::size_t alignment) {
  // Plain `new` passes alignment 0 and so takes the `malloc` path; a zero size becomes 1 so that
  // each call yields its own block. `aligned_alloc` needs a size that is a multiple of the
  // alignment, so the size is rounded up: 5 bytes at alignment 64 gives (5 + 63) / 64 * 64 = 64.
  void* block = alignment <= alignof(std::max_align_t)
                    ? std::malloc(size ? size : 1)
                    : std::aligned_alloc(alignment, (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment);
  if (!block) throw std::bad_alloc();
  // Counts the usable size of the block rather than the size asked for; `release` subtracts the
  // same measure, so a matched pair leaves `held` where it was.
  const std::size_t now = held += malloc_usable_size(block);
  // On failure `compare_exchange_weak` reloads `most`, so the loop ends once the store succeeds or
  // another thread has already recorded a peak at least as high.
  for (std::size_t most = most_held; now > most && !most_held.compare_exchange_weak(most, now);) {
  }
  return block;
}

void release(void* block) noexcept {
  if (!block) return;
  held -= malloc_usable_size(block);
  std::free(block);
}

// Counts only the calling thread's processor time, so time spent waiting and work done by other
// threads are left out.
double thread_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
// Every form of delete goes to `release`, because blocks from both `malloc` and `aligned_alloc`
// are given back with `free`.
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }

namespace orvix::testing {

Cost measure(const std::function<void()>& work, int runs, const std::function<void()>& setup) {
  // Freed memory stays with the program, so that a run after the first pays for no pages that
  // the one before gave back: in a virtual machine those cost more than the work measured.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // Time starts at the largest double so that the first run's time replaces it; with `runs` at
  // zero that largest value is returned together with 0 bytes.
  Cost cost{std::numeric_limits<double>::max(), 0};
  for (int run = 0; run < runs; ++run) {
    setup();
    const std::size_t before = held;
    // Resetting the peak to the current total makes `most_held - before` this run's growth alone:
    // held at 1000 bytes before and peaking at 1500 during the work gives 500.
    most_held = before;
    const double start = thread_seconds();
    work();
    cost.seconds = std::min(cost.seconds, thread_seconds() - start);
    cost.bytes = std::max(cost.bytes, most_held - before);
  }
  return cost;
}

}  // namespace orvix::testing
