// The drive sync's configuration: "config.json" in the user's configuration folder, with the
// account password beside it in the desktop's secret service.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvix::sync {

// The account password. A type of its own, so that it never goes where texts go by accident:
// no message, log line or page gets it without an explicit reveal().
class Password {
 public:
  Password() = default;
  explicit Password(std::string text) : text_(std::move(text)) {}
  const std::string& reveal() const { return text_; }
  bool empty() const { return text_.empty(); }
  bool operator==(const Password&) const = default;

 private:
  std::string text_;
};

struct SyncConfig {
  std::string server_url;
  std::string email;
  Password password;        // never written to the file
  std::string local_dir;    // absolute path of the synced folder
  std::string remote_base;  // folder below the account's root; empty = the root
  std::uint64_t interval_ms = 0;
  std::vector<std::string> excludes;
  std::uint64_t upload_limit_bps = 0;    // 0 = unlimited
  std::uint64_t download_limit_bps = 0;  // 0 = unlimited
  bool paused = false;
  bool operator==(const SyncConfig&) const = default;
};

// The interval a configuration without one gets on loading.
inline constexpr std::uint64_t default_interval_ms = 30000;

// "orvix-sync/config.json" in the user's configuration folder, or below the relative
// ".config" when there is no home folder.
std::filesystem::path sync_config_path();

// The file alone: the password only as an older file still holds it. The secret service is
// not asked, since it may wait long (for a locked keyring's prompt, say).
std::expected<SyncConfig, std::string> read_sync_config_file(const std::filesystem::path& path);

// Reads the file; the password comes from the secret service, or from a `password` key that
// an older file still holds when the service has no item (or cannot be reached).
std::expected<SyncConfig, std::string> load_sync_config(const std::filesystem::path& path);

// Stores a non-empty password in the secret service (the file stays untouched when that
// fails), then replaces the file, mode 0600, without the password.
std::expected<void, std::string> save_sync_config(const std::filesystem::path& path, const SyncConfig& config);

// The same for a change that leaves the password as it was: the file alone, without asking
// the secret service. A password that an older file holds for the same account stays in the
// new file until it is in the service (store_sync_password, then drop_file_password); the
// answer is that password, empty when the file held none.
std::expected<Password, std::string> save_sync_config_keeping_password(const std::filesystem::path& path,
                                                                   const SyncConfig& config);

// Rewrites the file without its password once that is in the secret service; nothing when
// the file names another account or password by now.
std::expected<void, std::string> drop_file_password(const std::filesystem::path& path, const SyncConfig& moved);

}  // namespace orvix::sync
