/*
 * Finds the user's data folder, preferring XDG_DATA_HOME over ".local/share" in the home folder,
 * and reads the running executable's path from /proc/self/exe.
 */
#include "platform/desktop_paths.hpp"

#include <cstdlib>
#include <system_error>

#include "base/user_folders.hpp"

namespace orvix::platform {

std::expected<std::filesystem::path, std::string> user_data_folder() {
  // An empty or relative XDG_DATA_HOME is ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    return std::filesystem::path(data);
  }
  auto home = base::home_folder();
  if (!home) return std::unexpected(no_home_folder);
  return *home / ".local/share";
}

std::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

}  // namespace orvix::platform
