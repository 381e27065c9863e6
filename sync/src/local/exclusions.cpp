/*
 * Drops from a local scan or remote listing every path the user's patterns exclude. Each pattern
 * is trimmed and split into names, and each name is compared with the path's names by a glob over
 * Unicode scalar values, so "?" stands for one character, not one byte.
 */
#include "sync/src/local/exclusions.hpp"

#include <optional>

#include "base/utf8.hpp"
#include "sync/src/text/path_segments.hpp"

namespace orvix::sync {
namespace {

bool segments_match(std::string_view pattern, std::string_view segment) {
  return glob_match(to_char_vec(pattern), to_char_vec(segment));
}

bool covers(std::string_view pattern, std::string_view path) {
  // Surrounding whitespace and every leading or trailing "/" go, so "/build/" acts as "build" and
  // matches at any depth; a pattern left empty covers nothing.
  pattern = base::trim_white_space(pattern);
  while (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);
  while (!pattern.empty() && pattern.back() == '/') pattern.remove_suffix(1);
  if (pattern.empty()) return false;
  const auto names = nonempty_segments(path);
  // Without "/", any one name of the path may match: "build" covers "src/build/x".
  if (pattern.find('/') == std::string_view::npos) {
    for (const auto name : names) {
      if (segments_match(pattern, name)) return true;
    }
    return false;
  }
  const auto parts = nonempty_segments(pattern);
  if (names.size() < parts.size()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!segments_match(parts[i], names[i])) return false;
  }
  return true;
}

template <typename Map>
void retain_unexcluded(Map& map, std::span<const std::string> patterns) {
  std::erase_if(map, [&](const auto& item) { return is_excluded(item.first, patterns); });
}

}  // namespace

std::vector<char32_t> to_char_vec(std::string_view text) { return base::utf8_code_points(text); }

bool glob_match(std::span<const char32_t> pattern, std::span<const char32_t> segment) {
  std::size_t p = 0, s = 0;
  std::optional<std::size_t> star;  // the last "*" seen, and where its run began
  std::size_t star_start = 0;
  while (s < segment.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p;
      star_start = s;
      ++p;
    } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == segment[s])) {
      ++p;
      ++s;
    } else if (star) {
      s = ++star_start;
      p = *star + 1;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

bool is_excluded(std::string_view path, std::span<const std::string> patterns) {
  for (const auto& pattern : patterns) {
    if (covers(pattern, path)) return true;
  }
  return false;
}

void retain_unexcluded_local(LocalScan& scan, std::span<const std::string> patterns) {
  retain_unexcluded(scan, patterns);
}

void retain_unexcluded_remote(RemoteListing& listing, std::span<const std::string> patterns) {
  retain_unexcluded(listing, patterns);
}

}  // namespace orvix::sync
