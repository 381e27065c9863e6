/*
 * Reads the executable's path from the /proc/self/exe link, and takes the download folder from
 * GLib's user-folder lookup, else from GLib's temporary folder.
 */
#include "platform/services/desktop_paths.hpp"

#include <glib.h>

#include <system_error>

namespace orvix::platform {

std::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

std::filesystem::path download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder ? folder : g_get_tmp_dir();
}

}  // namespace orvix::platform
