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

std::expected<SyncConfig, std::string> load_sync_config(const std::filesystem::path& path) {
  base::JsonLocations where;
  auto json = base::read_json_file(path, &where);
  if (!json) return std::unexpected(json.error());
  auto config = read_sync_config(*json, &where);
  if (!config) return config;
  if (config->interval_ms == 0) config->interval_ms = default_interval_ms;
  // An older file may still hold the password; the service's item wins when there is one.
  if (auto stored = lookup_sync_password(config->server_url, config->email)) config->password = std::move(*stored);
  return config;
}

namespace {

std::expected<void, std::string> write_config_file(const std::filesystem::path& path, const SyncConfig& config) {
  if (auto created = base::create_folders(path.parent_path()); !created) return created;
  return base::write_file_atomically(path, base::write_json_pretty(to_json(config)), base::FileAccess::Private,
                                     base::FinalLink::WrittenThrough);
}

}  // namespace

std::expected<void, std::string> save_sync_config(const std::filesystem::path& path, const SyncConfig& config) {
  if (!config.password.empty()) {
    if (auto stored = store_sync_password(config.server_url, config.email, config.password); !stored) return stored;
  }
  return write_config_file(path, config);
}

std::expected<void, std::string> save_sync_config_keeping_password(const std::filesystem::path& path,
                                                                   const SyncConfig& config) {
  const auto old = base::read_json_file(path);
  if (old && old->is_object() && old->contains("password")) return save_sync_config(path, config);
  return write_config_file(path, config);
}

}  // namespace orvix::sync
