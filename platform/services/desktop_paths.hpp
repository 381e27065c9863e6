// What names the user's folders and the running program's own path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvix::platform {

// Why a user folder cannot be named: neither HOME nor the user database gives a home folder.
inline constexpr const char* no_home_folder = "cannot determine the home folder";

// The path of the running executable.
std::expected<std::filesystem::path, std::string> current_executable();

// The user's download folder as the desktop's user-folder settings name it, else the
// temporary folder (TMPDIR, else "/tmp").
std::filesystem::path download_folder();

}  // namespace orvix::platform
