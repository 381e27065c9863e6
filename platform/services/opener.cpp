/*
 * Opens URLs through GIO's default-application launch; a filesystem path is first turned into a
 * file URI and then opened the same way.
 */
#include "platform/services/opener.hpp"

#include <gio/gio.h>

namespace orvix::platform {

std::expected<void, std::string> Opener::open_url(const std::string& url) const {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  // The message is copied out before the GError that holds it is freed.
  std::string message = error->message;
  g_error_free(error);
  return std::unexpected(message);
}

std::expected<void, std::string> Opener::open_path(const std::filesystem::path& path) const {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  auto opened = open_url(uri);
  g_free(uri);
  return opened;
}

}  // namespace orvix::platform
