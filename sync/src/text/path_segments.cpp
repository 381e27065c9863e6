/*
 * Splits a path at each '/' with a cursor; nonempty_segments loops next_path_segment until the
 * cursor reaches npos.
 */
#include "sync/src/text/path_segments.hpp"

namespace orvix::sync {

std::optional<std::string_view> next_path_segment(std::string_view text, std::size_t& position) {
  if (position > text.size()) return std::nullopt;
  const auto slash = text.find('/', position);
  const std::string_view segment =
      text.substr(position, slash == std::string_view::npos ? slash : slash - position);
  position = slash == std::string_view::npos ? slash : slash + 1;
  return segment;
}

std::vector<std::string_view> nonempty_segments(std::string_view text) {
  std::vector<std::string_view> segments;
  std::size_t position = 0;
  while (auto part = next_path_segment(text, position)) {
    // Drops the empty parts that leading, doubled or trailing slashes make: "/a//b/" yields "a"
    // and "b".
    if (!part->empty()) segments.push_back(*part);
  }
  return segments;
}

}  // namespace orvix::sync
