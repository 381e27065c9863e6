#include "sync/src/engine/conflict_copy.hpp"

#include <ctime>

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

  std::string name(path.substr(0, split));
  name += " (conflict ";
  name += stamp;
  name += ')';
  name += path.substr(split);
  return name;
}

}  // namespace orvix::sync
