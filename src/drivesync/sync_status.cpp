/*
 * Keeps the drive sync's status record and hands it out: each write changes the record under
 * status_mutex and takes the next sequence number under that same lock. It then publishes a copy
 * on the GUI thread, where any copy older than one already shown is dropped. Public state is built
 * from separate copies of the held configuration and the status. The JSON writers and the tray
 * line turn these records into what the page and the tray show.
 */
#include "src/drivesync/sync_status.hpp"

#include <utility>

#include "base/utf8.hpp"
#include "src/desktop/tray.hpp"
#include "sync/src/records/metadata_files.hpp"

namespace orvix::shell {

namespace {

using nlohmann::ordered_json;

// Counted in code points, not bytes, so a multibyte character is never split.
constexpr std::size_t kTrayMessageLength = 64;

DriveSync* drive_sync(platform::Application& app) { return app.state<DriveSync>(); }

// GUI thread.
void update_sync_tray(platform::Application& app, const std::string& message, bool configured,
                      bool paused) {
  // Without the registered tray items, only the settings page hears of the status.
  const auto* items = app.state<SyncTrayItems>();
  if (!items) return;
  (void)items->status.set_text(tray_status_text(message));
  (void)items->now.set_enabled(configured);
  (void)items->pause.set_enabled(configured);
  (void)items->pause.set_text(paused ? "Resume sync" : "Pause sync");
  (void)items->folder.set_enabled(configured);
}

// On the GUI thread, in the order the statuses were written: one that another thread wrote
// earlier but brings later is dropped, so the page and the tray never end on a stale status.
template <class Publication>
void publish(platform::Application& app, DriveSync& drive, std::uint64_t sequence, Publication publication) {
  // published_sequence is read and written only inside this GUI-thread callback, so no lock guards
  // it.
  app.run_on_gui_thread([&] {
    // Example: writes stamped 5 and 6 whose publications arrive as 6 then 5; 6 sets the mark to 6
    // and 5 is then dropped.
    if (sequence < drive.published_sequence) return;
    drive.published_sequence = sequence;
    publication();
  });
}

// Keys are camelCase for the page; every count is written, zeros included.
ordered_json write_summary(const sync::SyncSummary& summary) {
  ordered_json json = ordered_json::object();
  json["uploaded"] = summary.uploaded;
  json["downloaded"] = summary.downloaded;
  json["deletedLocal"] = summary.deleted_local;
  json["deletedRemote"] = summary.deleted_remote;
  json["mkdirLocal"] = summary.mkdir_local;
  json["mkdirRemote"] = summary.mkdir_remote;
  json["conflicts"] = summary.conflicts;
  json["conflictCopies"] = summary.conflict_copies;
  json["errors"] = summary.errors;
  return json;
}

}  // namespace

void set_status(platform::Application& app, std::string_view state, std::string message,
                std::optional<std::uint64_t> last_sync_ms, std::optional<sync::SyncSummary> summary,
                std::optional<std::uint64_t> generation) {
  DriveSync* drive = drive_sync(app);
  if (!drive) return;
  SyncStatus snapshot;
  std::uint64_t sequence = 0;
  {
    std::lock_guard lock(drive->status_mutex);
    // Checked under the lock: a command changes the generation before it writes its status,
    // so a worker's write either comes before the command's or not at all.
    if (generation && drive->generation.load() != *generation) return;
    drive->status.state = state;
    drive->status.message = std::move(message);
    if (last_sync_ms) drive->status.lastSyncMs = last_sync_ms;
    if (summary) drive->status.summary = std::move(summary);
    snapshot = drive->status;
    // The sequence is taken under the same lock as the write, so sequence order is write order
    // even when publications arrive out of order.
    sequence = ++drive->status_sequence;
  }
  // Read after the status lock is released, from the drive sync's own record.
  const bool configured = drive->configured();
  publish(app, *drive, sequence, [&] {
    emit_sync_status(app, snapshot);
    // The tray's pause entry is labelled from the state, so it reads "Resume sync" only while the
    // state is "paused".
    update_sync_tray(app, snapshot.message, configured, snapshot.state == "paused");
  });
}

void publish_pass_progress(platform::Application& app, std::uint64_t generation, std::string_view text) {
  DriveSync* drive = drive_sync(app);
  if (!drive) return;
  SyncStatus snapshot;
  std::uint64_t sequence = 0;
  {
    std::lock_guard lock(drive->status_mutex);
    // A pass from an overtaken generation writes nothing and emits nothing.
    if (drive->generation.load() != generation) return;
    // Only the message changes; state, last sync time and summary stay as the last set_status left
    // them.
    drive->status.message = text;
    snapshot = drive->status;
    sequence = ++drive->status_sequence;
  }
  publish(app, *drive, sequence, [&] { emit_sync_status(app, snapshot); });
}

void emit_sync_status(platform::Application& app, const SyncStatus& status) {
  app.emit_ordered_to("settings", "sync:status", write_sync_status(status));
}

SyncPublicState build_public_state(platform::Application& app) {
  SyncPublicState state;
  DriveSync* drive = drive_sync(app);
  if (!drive) {
    state.status = not_set_up_status();
    return state;
  }
  std::optional<sync::SyncConfig> config;
  {
    std::lock_guard lock(drive->config_mutex);
    // The two locks are taken one after the other, never together, so the configuration and the
    // status may come from slightly different moments.
    config = drive->config;
  }
  {
    std::lock_guard lock(drive->status_mutex);
    state.status = drive->status;
  }
  if (!config) return state;
  state.configured = true;
  state.serverUrl = std::move(config->server_url);
  state.email = std::move(config->email);
  state.localDir = std::move(config->local_dir);
  state.remoteBase = std::move(config->remote_base);
  state.intervalMs = config->interval_ms;
  state.excludes = std::move(config->excludes);
  // The shift divides by 1024 rounding down: 1536 bytes per second reads as 1 KB/s, while a limit
  // set as whole KB/s reads back unchanged.
  state.uploadLimitKbps = config->upload_limit_bps >> 10;
  state.downloadLimitKbps = config->download_limit_bps >> 10;
  state.paused = config->paused;
  // Counted afresh from the folder's records on each call.
  state.conflicts = sync::load_conflicts(state.localDir).size();
  return state;
}

std::expected<sync::SyncConfig, std::string> current_sync_config(platform::Application& app) {
  if (DriveSync* drive = drive_sync(app)) {
    std::lock_guard lock(drive->config_mutex);
    if (drive->config) return *drive->config;
  }
  // Also the answer when the drive sync state is not registered at all.
  return std::unexpected("sync is not set up");
}

ordered_json write_sync_status(const SyncStatus& status) {
  ordered_json json = ordered_json::object();
  json["state"] = status.state;
  json["message"] = status.message;
  // Absent values become JSON null instead of missing keys, so the page always finds both keys.
  json["lastSyncMs"] = status.lastSyncMs ? ordered_json(*status.lastSyncMs) : ordered_json(nullptr);
  json["summary"] = status.summary ? write_summary(*status.summary) : ordered_json(nullptr);
  return json;
}

ordered_json write_public_state(const SyncPublicState& state) {
  ordered_json json = ordered_json::object();
  json["configured"] = state.configured;
  json["serverUrl"] = state.serverUrl;
  json["email"] = state.email;
  json["localDir"] = state.localDir;
  json["remoteBase"] = state.remoteBase;
  json["intervalMs"] = state.intervalMs;
  json["excludes"] = state.excludes;
  json["uploadLimitKbps"] = state.uploadLimitKbps;
  json["downloadLimitKbps"] = state.downloadLimitKbps;
  json["paused"] = state.paused;
  json["conflicts"] = state.conflicts;
  json["status"] = write_sync_status(state.status);
  return json;
}

ordered_json write_conflicts(const std::vector<sync::Conflict>& conflicts) {
  ordered_json list = ordered_json::array();
  for (const auto& conflict : conflicts) {
    ordered_json json = ordered_json::object();
    json["path"] = conflict.path;
    json["conflictCopy"] = conflict.conflict_copy;
    json["detectedMs"] = conflict.detected_ms;
    list.push_back(std::move(json));
  }
  return list;
}

std::string tray_status_text(std::string_view message) {
  std::string text = "Drive sync: ";
  std::size_t kept = 0;
  for (const char32_t c : base::utf8_code_points(message)) {
    // The counter is compared before it grows: a 70-code-point message keeps its first 64, while
    // one of exactly 64 is kept whole.
    if (kept++ == kTrayMessageLength) break;
    base::append_utf8(text, c);
  }
  return text;
}

}  // namespace orvix::shell
