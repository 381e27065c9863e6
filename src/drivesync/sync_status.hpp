// Publishing the drive sync's status: to the settings window as "sync:status", to the tray's
// drive-sync entries, and as the answers of the drive-sync commands.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/webview/application.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "sync/src/engine/sync_pass.hpp"
#include "sync/src/records/records.hpp"
#include "sync/src/records/sync_config.hpp"

namespace orvix::shell {

// The answer of sync_get_state and of the commands that change the drive sync; never the
// password.
struct SyncPublicState {
  bool configured = false;
  std::string serverUrl;
  std::string email;
  std::string localDir;
  std::string remoteBase;
  std::uint64_t intervalMs = sync::default_interval_ms;
  std::vector<std::string> excludes;
  std::uint64_t uploadLimitKbps = 0;
  std::uint64_t downloadLimitKbps = 0;
  bool paused = false;
  std::size_t conflicts = 0;
  SyncStatus status;
};

// Replaces state and message; the time and the summary only when given. Then sends the event
// and rewrites the tray entries. Never fails: what cannot be delivered is dropped. With a
// generation, only while the drive sync's generation still holds it (a worker's cycle).
void set_status(platform::Application& app, std::string_view state, std::string message,
                std::optional<std::uint64_t> last_sync_ms = std::nullopt,
                std::optional<sync::SyncSummary> summary = std::nullopt,
                std::optional<std::uint64_t> generation = std::nullopt);
// The pass's progress text in place of the message, sent as the event and not to the tray;
// only while the generation still holds the pass's.
void publish_pass_progress(platform::Application& app, std::uint64_t generation, std::string_view text);
// "sync:status" to the windows labelled "settings", and nowhere else.
void emit_sync_status(platform::Application& app, const SyncStatus& status);

SyncPublicState build_public_state(platform::Application& app);
// A copy of the held configuration, or "sync is not set up".
std::expected<sync::SyncConfig, std::string> current_sync_config(platform::Application& app);

nlohmann::ordered_json write_sync_status(const SyncStatus& status);
nlohmann::ordered_json write_public_state(const SyncPublicState& state);
nlohmann::ordered_json write_conflicts(const std::vector<sync::Conflict>& conflicts);

// The tray's status line for a message: its first 64 characters, cut without a mark.
std::string tray_status_text(std::string_view message);

}  // namespace orvix::shell
