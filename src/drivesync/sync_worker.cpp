#include "src/drivesync/sync_worker.hpp"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "src/drivesync/drive_sync.hpp"
#include "src/drivesync/sync_commands.hpp"
#include "src/drivesync/sync_status.hpp"

namespace orvix::shell {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

bool is_current(const DriveSync& drive, std::uint64_t generation) {
  return drive.generation.load() == generation;
}

// The pass's progress replaces the message only; the tray keeps "Syncing…" until the result.
void on_pass_status(platform::Application& app, std::uint64_t generation, std::string_view text) {
  if (text == "Idle") return;
  publish_pass_progress(app, generation, text);
}

// A failed pass may have failed for the password: only the server's answer to the login
// check tells, and then the secret service is asked again the next time.
void check_password(DriveSync& drive, const sync::SyncConfig& config) {
  const auto status = sync_login_status(config.server_url, config.email, config.password);
  if (status && *status == 401) refused_account_password(drive, config);
}

// False when a command changed the configuration before the pass could start: then the cycle
// starts over with what the command left.
bool run_pass(platform::Application& app, DriveSync& drive, sync::SyncConfig config, std::uint64_t generation) {
  set_status(app, "syncing", "Syncing\u2026", std::nullopt, std::nullopt, generation);
  // The secret service may wait here for a locked keyring's prompt; the windows do not.
  config.password = account_password(drive, config);
  std::expected<sync::SyncSummary, std::string> result;
  {
    std::lock_guard pass(drive.pass_lock);
    // Checked once the lock is held, since a resolution may have held it long.
    if (!is_current(drive, generation)) return false;
    sync::SyncCallbacks callbacks;
    callbacks.on_status = [&](std::string_view text) { on_pass_status(app, generation, text); };
    result = sync::run_sync_pass(config, callbacks);
  }
  if (!result) {
    check_password(drive, config);
    set_status(app, "error", "Error: " + without_password(result.error(), config.password), std::nullopt,
               std::nullopt, generation);
    return true;
  }
  // Both lists are in the folder's records already; the status would only copy them around.
  result->activity.clear();
  result->conflict_records.clear();
  std::string message = idle_message(*result);
  set_status(app, "idle", std::move(message), unix_time_ms(std::chrono::system_clock::now()),
             std::move(*result), generation);
  return true;
}

// Holds what the file held, unless a command has changed the configuration since the cycle
// began: what was read may be older than that change, so the cycle starts over instead.
bool adopt(DriveSync& drive, std::optional<sync::SyncConfig> config, std::uint64_t generation) {
  std::lock_guard lock(drive.config_mutex);
  if (!is_current(drive, generation)) return false;
  drive.config = std::move(config);
  return true;
}

// The interval counts from now; none when the deadline cannot be represented.
std::optional<steady_clock::time_point> deadline_after(std::uint64_t interval_ms) {
  const auto now = steady_clock::now();
  const auto room = std::chrono::duration_cast<milliseconds>(steady_clock::time_point::max() - now);
  if (interval_ms >= static_cast<std::uint64_t>(room.count())) return std::nullopt;
  return now + milliseconds(static_cast<milliseconds::rep>(interval_ms));
}

}  // namespace

std::expected<void, std::string> spawn_ticker(platform::Application& app) {
  std::optional<std::shared_ptr<WakeChannel>> receiver;
  if (DriveSync* drive = app.state<DriveSync>()) {
    std::lock_guard lock(drive->receiver_mutex);
    receiver = std::exchange(drive->wake_receiver, std::nullopt);
  }
  if (!receiver) return std::unexpected("spawn_ticker called exactly once");
  try {
    std::thread(ticker_loop, std::ref(app), std::move(*receiver)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected("failed to spawn thread: " + error.code().message());
  }
  return {};
}

void ticker_loop(platform::Application& app, std::shared_ptr<WakeChannel> receiver) {
  DriveSync& drive = *app.state<DriveSync>();
  for (;;) {
    // Taken before the file is read: a command that changes the configuration after this
    // overtakes the cycle, whose pass and status writes then give way to it.
    const std::uint64_t generation = drive.generation.load();
    // Every cycle adopts the file as it is now, also a change made by another program. The
    // password is not read with it: the one kept is asked for when a pass needs it.
    std::optional<sync::SyncConfig> config;
    if (auto loaded = sync::read_sync_config_file(sync::sync_config_path())) config = std::move(*loaded);
    if (!adopt(drive, config, generation)) continue;
    const std::uint64_t interval =
        config && config->interval_ms != 0 ? config->interval_ms : sync::default_interval_ms;
    const bool forced = drive.sync_requested.exchange(false);
    if (config) {
      // Overtaken by a command: a request made before it is used up, so that Pause wins.
      if ((!config->paused || forced) && !run_pass(app, drive, *config, generation)) continue;
      if (config->paused) set_status(app, "paused", "Paused", std::nullopt, std::nullopt, generation);
    }
    if (receiver->wait_until(deadline_after(interval)) == WakeChannel::Woken::closed) return;
  }
}

std::string idle_message(const sync::SyncSummary& summary) {
  std::string message = "Idle \u2014 \u2191" + std::to_string(summary.uploaded) + " \u2193" +
                        std::to_string(summary.downloaded);
  if (summary.errors > 0) message += ", " + std::to_string(summary.errors) + " error(s)";
  return message;
}

std::uint64_t unix_time_ms(std::chrono::system_clock::time_point now) {
  const auto since = std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

}  // namespace orvix::shell
