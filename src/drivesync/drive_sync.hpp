// The drive sync's shared state: one record that every thread touching the drive sync goes
// through. Each part is behind its own short lock or is atomic; no two short locks are ever
// held at once, and `pass_lock` is taken only while none of them is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/webview/application.hpp"
#include "src/drivesync/wake_channel.hpp"
#include "sync/src/engine/sync_pass.hpp"
#include "sync/src/records/sync_config.hpp"

namespace orvix::shell {

struct SyncStatus {
  std::string state;  // "off", "idle", "syncing", "paused" or "error"
  std::string message;
  std::optional<std::uint64_t> lastSyncMs;
  std::optional<sync::SyncSummary> summary;
};

// State "off", message "Not set up", no pass recorded.
SyncStatus not_set_up_status();

struct DriveSync {
  // The configuration in force, or none; the status follows from it.
  explicit DriveSync(std::optional<sync::SyncConfig> held);
  // Closes the wake-up channel, so that a worker waiting on it ends without touching the
  // record again.
  ~DriveSync();
  DriveSync(const DriveSync&) = delete;
  DriveSync& operator=(const DriveSync&) = delete;

  std::shared_ptr<WakeChannel> wake_sender;

  std::mutex config_mutex;
  std::optional<sync::SyncConfig> config;
  // Whether a configuration is in force now.
  bool configured();

  std::mutex status_mutex;
  SyncStatus status;
  std::uint64_t status_sequence = 0;    // status writes so far; under the status lock
  std::uint64_t published_sequence = 0;  // the last one sent out; GUI thread only

  std::mutex receiver_mutex;
  std::optional<std::shared_ptr<WakeChannel>> wake_receiver;  // taken by the worker

  // Changed under the config lock together with the change it stands for, so that a worker's
  // cycle, which checks it there, never adopts a configuration read before that change.
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> sync_requested{false};

  // Held for a whole pass or conflict resolution.
  std::mutex pass_lock;

  // The password of one account, as the secret service (or an older file) answered or the user
  // stored it: kept, so that the service is asked again only for another account, after a
  // new password, or once after the server refused it. Under the config lock.
  struct KeptPassword {
    std::string server_url;
    std::string email;
    std::optional<sync::Password> password;  // none: to be asked again
    std::optional<sync::Password> refused;   // the one the server refused last
  };
  std::optional<KeptPassword> kept_password;
  std::uint64_t kept_changes = 0;  // under the config lock

  // Passwords that sync_disconnect left to remove from the secret service; a set-up stores its
  // own only once they are gone.
  std::mutex forget_mutex;
  std::condition_variable forgotten;
  std::size_t forgets_pending = 0;
};

// The password of the configuration's account: the kept one, else the secret service's (an
// older file's when the service has none), which is then kept. The service may wait long, for
// a locked keyring's prompt: never on the GUI thread.
sync::Password account_password(DriveSync& drive, const sync::SyncConfig& config);
// Keeps the password the user gave for the configuration's account; the caller holds the
// config lock.
void keep_account_password(DriveSync& drive, const sync::SyncConfig& config);
// The server refused the configuration's password: the service is asked again the next
// time, unless it gave this same password after the last refusal.
void refused_account_password(DriveSync& drive, const sync::SyncConfig& config);

// A configuration is held and it is paused; false without a drive sync.
bool is_paused(platform::Application& app);

// The text with the password masked wherever it stands as a token of its own, with no letter
// or digit right before or after it (a URL's "user:password@", a value in quotes of any kind,
// a word of a message): that is how it reaches a text. Its letters inside a longer word ("e" in "Error")
// are no password and stay, so that the text stays readable. Error texts of the server, the
// HTTP client or the secret service go to pages and the tray.
std::string without_password(std::string text, const sync::Password& password);

}  // namespace orvix::shell
