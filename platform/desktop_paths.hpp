// The user's folders as the desktop names them, and the running program's own path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvix::platform {

// HOME when it is set and not empty, else the home folder of the user's entry in the
// system's user database.
std::expected<std::filesystem::path, std::string> home_folder();
// XDG_DATA_HOME when it holds an absolute path, else ".local/share" in the home folder.
std::expected<std::filesystem::path, std::string> user_data_folder();
// The path of the running executable.
std::expected<std::filesystem::path, std::string> current_executable();

}  // namespace orvix::platform
