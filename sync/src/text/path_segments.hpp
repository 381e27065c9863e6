// Splitting "/"-separated paths into their names.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace orvix::sync {

// The part of `text` from `position` to the next "/" (or the end); `position` moves past that
// "/", or to npos after the last part. No value once `position` is npos.
std::optional<std::string_view> next_path_segment(std::string_view text, std::size_t& position);
// The parts between "/" that are not empty, in order; views into `text`.
std::vector<std::string_view> nonempty_segments(std::string_view text);

}  // namespace orvix::sync
