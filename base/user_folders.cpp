/*
 * Resolves the user's home, config, data and cache folders from the environment, falling back to
 * the user database. home_folder prefers a non-empty HOME, then the database entry for the real
 * user id. xdg_folder accepts an XDG variable only when it starts with '/', and otherwise joins a
 * fixed relative fallback onto home_folder, so each folder is empty only when no home can be
 * found. drop_relative_user_folders unsets the relative values those lookups ignore.
 */
#include "base/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace orvix::base {
namespace {

std::optional<std::filesystem::path> home_from_user_database() {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit, and 4096 bytes is then the starting size.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the entry did not fit, so the buffer doubles and the call retries (4096, 8192,
  // …); any other result ends the loop, leaving found null on failure.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  // An empty pw_dir counts as no home, as an empty HOME does.
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

// The XDG variable when it holds an absolute path, else the fallback inside the home folder.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && std::string_view(value).starts_with('/')) return std::filesystem::path(value);
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / fallback;
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home);
  return home_from_user_database();
}

std::optional<std::filesystem::path> user_config_folder() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> user_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> user_cache_folder() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

void drop_relative_user_folders() {
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && !std::string_view(value).starts_with('/')) ::unsetenv(variable);
  }
}

}  // namespace orvix::base
