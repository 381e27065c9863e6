// The user's folders as the desktop names them, and the running program's own path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvix::platform {

// Why a user folder cannot be named: neither HOME nor the user database gives a home folder.
inline constexpr const char* no_home_folder = "cannot determine the home folder";

// XDG_DATA_HOME when it holds an absolute path, else ".local/share" in the home folder.
std::expected<std::filesystem::path, std::string> user_data_folder();
// The path of the running executable.
std::expected<std::filesystem::path, std::string> current_executable();

}  // namespace orvix::platform
