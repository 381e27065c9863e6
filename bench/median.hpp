// The middle one of several measured figures, which one slow run cannot move.
#pragma once

#include <algorithm>
#include <vector>

namespace orvix::bench {

inline double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace orvix::bench
