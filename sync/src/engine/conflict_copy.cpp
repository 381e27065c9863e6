#include "sync/src/engine/conflict_copy.hpp"

#include <ctime>

#include "base/file_io.hpp"
#include "base/utf8.hpp"

namespace orvix::sync {

std::string conflict_copy_name(std::string_view path) {
  return conflict_copy_name(path, std::chrono::system_clock::now());
}

std::string conflict_copy_name(std::string_view path, std::chrono::system_clock::time_point now) {
  const auto slash = path.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const auto dot = path.rfind('.');
  const std::size_t split = dot != std::string_view::npos && dot >= name_start ? dot : path.size();

  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%SZ", &utc);

  const std::string marker = std::string(" (conflict ") + stamp + ")";
  // An extension so long that no stem would be left is shortened as part of the name.
  const std::size_t kept_split = marker.size() + (path.size() - split) >= base::kFileNameLimit ? path.size() : split;
  const std::string suffix = marker + std::string(path.substr(kept_split));
  // Whole characters are dropped from the end of the stem until the copy's name fits.
  const std::string_view stem = base::utf8_prefix(path.substr(name_start, kept_split - name_start),
                                                  base::kFileNameLimit - suffix.size());
  return std::string(path.substr(0, name_start)) + std::string(stem) + suffix;
}

}  // namespace orvix::sync
