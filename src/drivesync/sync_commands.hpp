// The drive-sync commands' bodies over arguments the bridge has decoded, and the routines the
// tray shares with them. They steer the worker only through the drive sync's shared record:
// the held configuration and its file, the generation, the pass request and wake-ups.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/services/async_runtime.hpp"
#include "platform/webview/application.hpp"
#include "src/drivesync/sync_status.hpp"
#include "sync/src/records/records.hpp"
#include "sync/src/records/sync_config.hpp"

namespace orvix::shell {

using PublicStateAnswer = std::expected<SyncPublicState, std::string>;

struct SyncConfigRequest {
  std::string serverUrl;
  std::string email;
  std::optional<std::string> password;  // absent or empty: the stored one
  std::string localDir;
  std::optional<std::string> remoteBase;
};

struct SyncOptions {
  std::optional<std::uint64_t> intervalMs;
  std::optional<std::vector<std::string>> excludes;
  std::optional<std::uint64_t> uploadLimitKbps;
  std::optional<std::uint64_t> downloadLimitKbps;
};

SyncPublicState sync_get_state(platform::Application& app);

// Checks the login on the runtime's blocking pool, then saves and adopts the configuration;
// `done` gets the answer on one of the runtime's threads.
void sync_set_config(platform::Application& app, platform::AsyncRuntime& runtime,
                     SyncConfigRequest request,
                     std::move_only_function<void(PublicStateAnswer)> done);
// One PROPFIND of the account's root: it proves the account, not the remote folder.
std::expected<void, std::string> verify_sync_login(std::string_view server, std::string_view email,
                                                   const sync::Password& password);
// The status the server answers that request with.
std::expected<long, std::string> sync_login_status(std::string_view server, std::string_view email,
                                                   const sync::Password& password);
// The folder joined onto the current directory when relative, and tidied without touching
// the disk: links are not resolved and ".." stays.
std::expected<std::string, std::string> absolute_sync_folder(std::string_view folder);

// The body of sync_set_options.
PublicStateAnswer apply_sync_options(platform::Application& app, const SyncOptions& options);
std::expected<void, std::string> set_paused(platform::Application& app, bool paused);
PublicStateAnswer sync_set_paused(platform::Application& app, bool paused);
std::expected<void, std::string> sync_now(platform::Application& app);
void sync_open_folder(platform::Application& app);
// The password is forgotten on the runtime's blocking pool.
PublicStateAnswer sync_disconnect(platform::Application& app, platform::AsyncRuntime& runtime);
// Waits at most the limit for the passwords Stop syncing left to forget; false when some are
// still pending then (a locked keyring may prompt, and no one answers).
bool wait_for_pending_forgets(platform::Application& app, std::chrono::milliseconds limit);
// Newest first; at most `limit` entries when one is given.
std::expected<std::vector<sync::ActivityEntry>, std::string> sync_get_activity(
    platform::Application& app, std::optional<std::uint64_t> limit);
std::expected<std::vector<sync::Conflict>, std::string> sync_list_conflicts(
    platform::Application& app);

nlohmann::ordered_json write_activity(const std::vector<sync::ActivityEntry>& entries);

}  // namespace orvix::shell
