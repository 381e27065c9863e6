#include "platform/services/desktop_paths.hpp"

#include <system_error>

namespace orvix::platform {

std::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

}  // namespace orvix::platform
