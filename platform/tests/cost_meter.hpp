// What a piece of work costs on the calling thread: its processor time and the most heap
// memory it held at once. Linked into a test program, the meter counts every allocation of
// that program through its own global operator new.
#pragma once

#include <cstddef>
#include <functional>

namespace orvix::testing {

struct Cost {
  double seconds = 0;      // processor time of the calling thread, the least of the runs
  std::size_t bytes = 0;   // the most heap memory held at once beyond what was held before
};

// Runs the work `runs` times; `setup` runs before each, outside the measurement.
Cost measure(const std::function<void()>& work, int runs = 5, const std::function<void()>& setup = [] {});

}  // namespace orvix::testing
