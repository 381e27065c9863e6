#include "sync/src/engine/conflict_copy.hpp"

#include <ctime>

namespace orvix::sync {
namespace {

// The longest file name the usual file systems hold, in bytes.
constexpr std::size_t kNameLimit = 255;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Drops whole characters from the end of the file name's stem until the copy's name fits.
void fit_stem(std::string& stem, std::size_t name_start, std::size_t rest) {
  while (stem.size() > name_start && stem.size() - name_start + rest > kNameLimit) {
    while (stem.size() > name_start && is_continuation_byte(stem.back())) stem.pop_back();
    if (stem.size() > name_start) stem.pop_back();
  }
}

}  // namespace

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
  const std::size_t kept_split = marker.size() + (path.size() - split) >= kNameLimit ? path.size() : split;
  const std::string suffix = marker + std::string(path.substr(kept_split));
  std::string name(path.substr(0, kept_split));
  fit_stem(name, name_start, suffix.size());
  return name + suffix;
}

}  // namespace orvix::sync
