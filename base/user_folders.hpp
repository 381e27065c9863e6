// The user's own folders, from the environment and the user database.
#pragma once

#include <filesystem>
#include <optional>

namespace orvix::base {

// HOME when set and not empty, else the home folder of the process's real user id in the
// user database when that is not empty.
std::optional<std::filesystem::path> home_folder();

// XDG_CONFIG_HOME when it holds an absolute path, else ".config" in the home folder.
std::optional<std::filesystem::path> user_config_folder();
// XDG_DATA_HOME when it holds an absolute path, else ".local/share" in the home folder.
std::optional<std::filesystem::path> user_data_folder();
// XDG_CACHE_HOME when it holds an absolute path, else ".cache" in the home folder.
std::optional<std::filesystem::path> user_cache_folder();

// Removes every XDG_*_HOME variable that does not hold an absolute path, so that the
// libraries and child processes that read them (the toolkit, the web engine's processes)
// also use the defaults instead of a folder below the working folder. Call it before any
// other thread runs: it changes the environment.
void drop_relative_user_folders();

}  // namespace orvix::base
