/*
 * Manages a login entry named after the product in the ".config/autostart" folder of the home
 * folder. entry_path locates that file and entry_text builds its desktop-entry text, with the
 * program path and each argument escaped for Exec. enable, disable and is_enabled write, remove
 * and test that one file. Each fails only when no home folder is found or the filesystem reports
 * an error.
 */
#include "platform/services/autostart.hpp"

#include <cstdlib>
#include <system_error>

#include "base/file_io.hpp"
#include "base/user_folders.hpp"
#include "base/utf8.hpp"
#include "platform/services/desktop_entry.hpp"
#include "platform/services/desktop_paths.hpp"

namespace orvix::platform {

Autostart::Autostart(std::string product_name, std::string program_path,
                     std::vector<std::string> arguments)
    : product_name_(std::move(product_name)),
      program_path_(std::move(program_path)),
      arguments_(std::move(arguments)) {}

std::string Autostart::program_path_at_startup() {
  // An APPIMAGE that is not valid UTF-8 is passed over; an unreadable executable path gives an
  // empty string.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && base::is_valid_utf8(appimage)) {
    return appimage;
  }
  auto executable = current_executable();
  return executable ? executable->string() : std::string();
}

std::expected<std::filesystem::path, std::string> Autostart::entry_path() const {
  auto home = base::home_folder();
  if (!home) return std::unexpected(no_home_folder);
  return *home / ".config/autostart" / (product_name_ + ".desktop");
}

std::string Autostart::entry_text() const {
  // Each part is escaped on its own and joined with spaces: "/opt/My App/app" with "--hidden"
  // gives "/opt/My App/app" in double quotes, then --hidden.
  std::string exec = exec_argument(program_path_);
  for (const auto& argument : arguments_) exec += " " + exec_argument(argument);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + product_name_ + "\n"
         "Comment=" + product_name_ + "startup script\n"
         "Exec=" + exec + "\n"
         "StartupNotify=false\n"
         "Terminal=false";
}

std::expected<void, std::string> Autostart::enable() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  // Only the last folder is created, so a missing ".config" makes create_directory fail with an
  // error.
  if (!std::filesystem::exists(path->parent_path(), error)) {
    std::filesystem::create_directory(path->parent_path(), error);
    if (error) return std::unexpected(error.message());
  }
  return base::write_file_atomically(*path, entry_text(), base::FileAccess::Default,
                                     base::FinalLink::WrittenThrough);
}

std::expected<void, std::string> Autostart::disable() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  std::filesystem::remove(*path, error);
  if (error) return std::unexpected(error.message());
  return {};
}

std::expected<bool, std::string> Autostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  const bool exists = std::filesystem::exists(*path, error);
  // A failed check is reported as an error rather than taken as absent.
  if (error) return std::unexpected(error.message());
  return exists;
}

}  // namespace orvix::platform
