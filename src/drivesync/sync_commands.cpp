#include "src/drivesync/sync_commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <utility>

#include "base/file_io.hpp"
#include "base/utf8.hpp"
#include "platform/services/opener.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/state/shared_states.hpp"
#include "sync/src/records/metadata_files.hpp"
#include "sync/src/records/sync_password.hpp"
#include "sync/src/text/path_segments.hpp"
#include "sync/src/webdav/webdav_client.hpp"

namespace orvix::shell {

namespace {

using platform::Application;

DriveSync& drive_sync(Application& app) { return *app.state<DriveSync>(); }

std::string trimmed(std::string_view text) { return std::string(base::trim_white_space(text)); }

// Holds the configuration, and counts the change in the generation under the same lock; with
// the password the user gave for it, kept.
void hold(DriveSync& drive, std::optional<sync::SyncConfig> config, bool stored_password = false) {
  std::lock_guard lock(drive.config_mutex);
  if (stored_password) keep_account_password(drive, *config);
  drive.config = std::move(config);
  ++drive.generation;
}

// A password that an older file still held goes into the secret service on the blocking pool,
// since the service may wait long (for a locked keyring's prompt, say). The file loses it on
// the GUI thread, where the commands' other changes of the file are made, and only once the
// service has it: it is never lost on the way.
void move_file_password(Application& app, sync::SyncConfig moved) {
  auto* commands = app.state<CommandRuntime>();
  if (!commands) return;
  commands->runtime.post_blocking([&app, moved = std::move(moved)] {
    if (!sync::store_sync_password(moved.server_url, moved.email, moved.password)) return;
    app.post([moved] { (void)sync::drop_file_password(sync::sync_config_path(), moved); });
  });
}

// Copies the held configuration, edits and saves the copy, then holds it; the short lock is
// never held across the save. The change leaves the password alone, so the secret service
// is not asked: these commands run on the GUI thread.
std::expected<void, std::string> update_config(Application& app,
                                               const std::function<void(sync::SyncConfig&)>& change) {
  auto config = current_sync_config(app);
  if (!config) return std::unexpected(config.error());
  change(*config);
  auto left = sync::save_sync_config_keeping_password(sync::sync_config_path(), *config);
  if (!left) return std::unexpected(without_password(left.error(), config->password));
  if (!left->empty()) {
    sync::SyncConfig moved = *config;
    moved.password = std::move(*left);
    move_file_password(app, std::move(moved));
  }
  hold(drive_sync(app), std::move(*config));
  return {};
}

// Counts a password removal from its queueing at disconnect until its task has run, or was
// dropped with the runtime.
class PendingForget {
 public:
  explicit PendingForget(DriveSync& drive) : drive_(&drive) {
    std::lock_guard lock(drive.forget_mutex);
    ++drive.forgets_pending;
  }
  PendingForget(PendingForget&& other) noexcept : drive_(std::exchange(other.drive_, nullptr)) {}
  PendingForget& operator=(PendingForget&&) = delete;
  ~PendingForget() {
    if (!drive_) return;
    {
      std::lock_guard lock(drive_->forget_mutex);
      --drive_->forgets_pending;
    }
    drive_->forgotten.notify_all();
  }

 private:
  DriveSync* drive_;
};

// A set-up stores its password only after the removals asked for before it, which would
// otherwise take the new password with them when it is for the same account.
void wait_for_forgets(DriveSync& drive) {
  std::unique_lock lock(drive.forget_mutex);
  drive.forgotten.wait(lock, [&] { return drive.forgets_pending == 0; });
}

// Each kept once, trimmed, in the order given.
std::vector<std::string> tidy_excludes(const std::vector<std::string>& given) {
  std::vector<std::string> kept;
  for (const auto& entry : given) {
    std::string pattern = trimmed(entry);
    if (!pattern.empty() && std::ranges::find(kept, pattern) == kept.end()) kept.push_back(std::move(pattern));
  }
  return kept;
}

std::uint64_t bytes_per_second(std::uint64_t kbps) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return kbps > kMax / 1024 ? kMax : kbps * 1024;
}

// What the login check leaves to do: save, adopt, publish and wake the worker.
PublicStateAnswer adopt_config(Application& app, sync::SyncConfig config,
                               const std::optional<sync::SyncConfig>& held) {
  if (held) {
    config.interval_ms = held->interval_ms == 0 ? sync::default_interval_ms : held->interval_ms;
    config.excludes = held->excludes;
    config.upload_limit_bps = held->upload_limit_bps;
    config.download_limit_bps = held->download_limit_bps;
    config.paused = held->paused;
  } else {
    config.interval_ms = sync::default_interval_ms;
  }
  DriveSync& drive = drive_sync(app);
  wait_for_forgets(drive);
  // Stop syncing, chosen while the login was checked or the keyring asked, wins.
  if (held && !drive.configured()) {
    return std::unexpected("the sync was stopped while the login was checked; nothing was saved");
  }
  if (auto saved = sync::save_sync_config(sync::sync_config_path(), config); !saved) {
    return std::unexpected(without_password(saved.error(), config.password));
  }
  hold(drive, std::move(config), true);
  set_status(app, "idle", "Connected");
  drive.wake_sender->send();
  return build_public_state(app);
}

}  // namespace

SyncPublicState sync_get_state(Application& app) { return build_public_state(app); }

void sync_set_config(Application& app, platform::AsyncRuntime& runtime, SyncConfigRequest request,
                     std::move_only_function<void(PublicStateAnswer)> done) {
  sync::SyncConfig config;
  config.server_url = sync::normalize_base_url(request.serverUrl);
  config.email = trimmed(request.email);
  const std::string folder = trimmed(request.localDir);
  config.remote_base = request.remoteBase ? trimmed(*request.remoteBase) : "";
  if (config.server_url.empty() || config.email.empty() || folder.empty()) {
    return done(std::unexpected("server, email and local folder are required"));
  }
  auto absolute = absolute_sync_folder(folder);
  if (!absolute) return done(std::unexpected(absolute.error()));
  config.local_dir = std::move(*absolute);
  std::optional<sync::SyncConfig> held;
  if (auto current = current_sync_config(app)) held = std::move(*current);
  const bool keeps_password = !request.password || request.password->empty();
  if (!keeps_password) {
    config.password = sync::Password(std::move(*request.password));
  } else if (!held) {
    return done(std::unexpected("password is required"));
  }
  // On the blocking pool: the stored password may have to come from the secret service, and
  // storing the new one too may wait long (for a locked keyring's prompt, say).
  runtime.post_blocking([&app, config = std::move(config), held = std::move(held), keeps_password,
                         done = std::move(done)]() mutable {
    if (keeps_password) config.password = account_password(drive_sync(app), *held);
    auto checked = verify_sync_login(config.server_url, config.email, config.password);
    if (!checked) return done(std::unexpected(checked.error()));
    done(adopt_config(app, std::move(config), held));
  });
}

std::expected<long, std::string> sync_login_status(std::string_view server, std::string_view email,
                                                   const sync::Password& password) {
  sync::WebDavClient client = sync::new_webdav_client(server, email, password.reveal(), "");
  sync::DavRequest request = sync::dav_request(client, "PROPFIND", sync::dav_url(client, {}));
  request.add_header("Depth", "0");
  auto response = sync::dav_send(client, request);
  if (!response) return std::unexpected(without_password(response.error(), password));
  return response->status;
}

std::expected<void, std::string> verify_sync_login(std::string_view server, std::string_view email,
                                                   const sync::Password& password) {
  const auto status = sync_login_status(server, email, password);
  if (!status) return std::unexpected(status.error());
  if (*status < 300) return {};
  if (*status == 401) return std::unexpected("authentication failed (bad email or password)");
  if (*status == 403) return std::unexpected("access denied for this account");
  return std::unexpected("server returned " + std::to_string(*status));
}

std::expected<std::string, std::string> absolute_sync_folder(std::string_view folder) {
  std::string path;
  std::string_view rest = folder;
  if (folder.starts_with('/')) {
    // POSIX leaves the meaning of exactly two leading slashes open, so they stay.
    path = folder.starts_with("//") && !folder.starts_with("///") ? "//" : "/";
  } else {
    if (rest == ".") {
      rest = {};
    } else if (rest.starts_with("./")) {
      rest.remove_prefix(2);
    }
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return std::unexpected(base::os_error(errno));
    path = base::replace_invalid_utf8(cwd.get());
  }
  for (const std::string_view part : sync::nonempty_segments(rest)) {
    if (part == ".") continue;
    if (!path.ends_with('/')) path += '/';
    path += part;
  }
  if (folder.ends_with('/') && !path.ends_with('/')) path += '/';
  return path;
}

PublicStateAnswer apply_sync_options(Application& app, const SyncOptions& options) {
  auto updated = update_config(app, [&](sync::SyncConfig& config) {
    if (options.intervalMs && *options.intervalMs != 0) config.interval_ms = *options.intervalMs;
    if (options.excludes) config.excludes = tidy_excludes(*options.excludes);
    if (options.uploadLimitKbps) config.upload_limit_bps = bytes_per_second(*options.uploadLimitKbps);
    if (options.downloadLimitKbps) config.download_limit_bps = bytes_per_second(*options.downloadLimitKbps);
  });
  if (!updated) return std::unexpected(updated.error());
  drive_sync(app).wake_sender->send();
  return build_public_state(app);
}

std::expected<void, std::string> set_paused(Application& app, bool paused) {
  auto updated = update_config(app, [paused](sync::SyncConfig& config) { config.paused = paused; });
  if (!updated) return updated;
  if (paused) {
    set_status(app, "paused", "Paused");
  } else {
    set_status(app, "idle", "Resuming\u2026");
  }
  drive_sync(app).wake_sender->send();
  return {};
}

PublicStateAnswer sync_set_paused(Application& app, bool paused) {
  if (auto done = set_paused(app, paused); !done) return std::unexpected(done.error());
  return build_public_state(app);
}

std::expected<void, std::string> sync_now(Application& app) {
  DriveSync* drive = app.state<DriveSync>();
  if (!drive || !drive->configured()) return std::unexpected("sync is not set up");
  drive->sync_requested.exchange(true);
  if (!drive->wake_sender->send()) return std::unexpected("sending on a closed channel");
  return {};
}

void sync_open_folder(Application& app) {
  std::optional<std::string> folder;
  {
    DriveSync& drive = drive_sync(app);
    std::lock_guard lock(drive.config_mutex);
    if (drive.config) folder = drive.config->local_dir;
  }
  if (!folder) return;
  if (const auto* opener = app.service<platform::Opener>()) (void)opener->open_path(*folder);
}

PublicStateAnswer sync_disconnect(Application& app, platform::AsyncRuntime& runtime) {
  if (::unlink(sync::sync_config_path().c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(base::os_error(errno));
  }
  DriveSync& drive = drive_sync(app);
  std::optional<sync::SyncConfig> held;
  {
    std::lock_guard lock(drive.config_mutex);
    held = std::exchange(drive.config, std::nullopt);
    drive.kept_password.reset();
    ++drive.kept_changes;
    ++drive.generation;
  }
  // Off the GUI thread: the secret service may wait long. The file is gone already; a
  // password left behind is only an orphan item.
  if (held) {
    runtime.post_blocking([server = std::move(held->server_url), email = std::move(held->email),
                           pending = PendingForget(drive)] { (void)sync::forget_sync_password(server, email); });
  }
  {
    std::lock_guard lock(drive.status_mutex);
    drive.status = not_set_up_status();
  }
  set_status(app, "off", "Not set up");
  return build_public_state(app);
}

bool wait_for_pending_forgets(Application& app, std::chrono::milliseconds limit) {
  auto* drive = app.state<DriveSync>();
  if (!drive) return true;
  std::unique_lock lock(drive->forget_mutex);
  return drive->forgotten.wait_for(lock, limit, [&] { return drive->forgets_pending == 0; });
}

std::expected<std::vector<sync::ActivityEntry>, std::string> sync_get_activity(Application& app,
                                                                               std::optional<std::uint64_t> limit) {
  auto config = current_sync_config(app);
  if (!config) return std::unexpected(config.error());
  auto entries = sync::load_activity(config->local_dir);
  std::ranges::reverse(entries);
  if (limit && *limit < entries.size()) entries.resize(static_cast<std::size_t>(*limit));
  return entries;
}

std::expected<std::vector<sync::Conflict>, std::string> sync_list_conflicts(Application& app) {
  auto config = current_sync_config(app);
  if (!config) return std::unexpected(config.error());
  return sync::load_conflicts(config->local_dir);
}

nlohmann::ordered_json write_activity(const std::vector<sync::ActivityEntry>& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& entry : entries) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["tsMs"] = entry.ts_ms;
    json["kind"] = entry.kind;
    if (!entry.path.empty()) json["path"] = entry.path;
    if (!entry.detail.empty()) json["detail"] = entry.detail;
    list.push_back(std::move(json));
  }
  return list;
}

}  // namespace orvix::shell
