/*
 * Reads and writes the configuration file and keeps its password in step with the secret service:
 * every write goes through write_config_file, which leaves the password out unless an older file's
 * one is handed back in, so that save_sync_config_keeping_password and drop_file_password can move
 * a password out of an older file in two steps.
 */
#include "sync/src/records/sync_config.hpp"

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/user_folders.hpp"
#include "sync/src/records/record_json.hpp"
#include "sync/src/records/sync_password.hpp"

namespace orvix::sync {

std::filesystem::path sync_config_path() {
  return base::user_config_folder().value_or(".config") / "orvix-sync" / "config.json";
}

std::expected<SyncConfig, std::string> read_sync_config_file(const std::filesystem::path& path) {
  // The locations let read_sync_config put line and column into its errors.
  base::JsonLocations where;
  auto json = base::read_json_file(path, &where);
  if (!json) return std::unexpected(json.error());
  auto config = read_sync_config(*json, &where);
  if (!config) return config;
  // A stored interval of 0 means none was set, so it loads as default_interval_ms.
  if (config->interval_ms == 0) config->interval_ms = default_interval_ms;
  return config;
}

std::expected<SyncConfig, std::string> load_sync_config(const std::filesystem::path& path) {
  auto config = read_sync_config_file(path);
  if (!config) return config;
  // An older file may still hold the password; the service's item wins when there is one.
  if (auto stored = lookup_sync_password(config->server_url, config->email)) config->password = std::move(*stored);
  return config;
}

namespace {

bool same_account(const SyncConfig& a, const SyncConfig& b) {
  return a.server_url == b.server_url && a.email == b.email;
}

// With the password of an older file when one is given: the new file must not lose it before
// the secret service has it.
std::expected<void, std::string> write_config_file(const std::filesystem::path& path, const SyncConfig& config,
                                                   const Password& left = {}) {
  if (auto created = base::create_folders(path.parent_path()); !created) return created;
  base::Json json = to_json(config);
  // to_json never writes the password, so only a kept one from an older file goes back in.
  if (!left.empty()) json["password"] = left.reveal();
  return base::write_file_atomically(path, base::write_json_pretty(json), base::FileAccess::Private,
                                     base::FinalLink::WrittenThrough);
}

}  // namespace

std::expected<void, std::string> save_sync_config(const std::filesystem::path& path, const SyncConfig& config) {
  // The service gets the password first, so a failed store leaves the old file as it was.
  if (!config.password.empty()) {
    if (auto stored = store_sync_password(config.server_url, config.email, config.password); !stored) return stored;
  }
  return write_config_file(path, config);
}

std::expected<Password, std::string> save_sync_config_keeping_password(const std::filesystem::path& path,
                                                                   const SyncConfig& config) {
  const auto old = read_sync_config_file(path);
  // An unreadable old file, or one for another account, keeps no password.
  const Password left = old && same_account(*old, config) ? old->password : Password();
  if (auto written = write_config_file(path, config, left); !written) return std::unexpected(written.error());
  return left;
}

std::expected<void, std::string> drop_file_password(const std::filesystem::path& path, const SyncConfig& moved) {
  const auto held = read_sync_config_file(path);
  // Nothing is written unless the file still holds this account's same non-empty password; the
  // rewrite keeps the file's own other fields, not those of moved.
  if (!held || !same_account(*held, moved) || held->password.empty() || held->password != moved.password) return {};
  return write_config_file(path, *held);
}

}  // namespace orvix::sync
