#include "src/drivesync/drive_sync.hpp"

#include <utility>

namespace orvix::shell {

namespace {

SyncStatus initial_status(const std::optional<sync::SyncConfig>& held) {
  if (!held) return not_set_up_status();
  if (held->paused) return {"paused", "Paused", std::nullopt, std::nullopt};
  return {"idle", "Idle", std::nullopt, std::nullopt};
}

}  // namespace

SyncStatus not_set_up_status() { return {"off", "Not set up", std::nullopt, std::nullopt}; }

DriveSync::DriveSync(std::optional<sync::SyncConfig> held)
    : wake_sender(std::make_shared<WakeChannel>()),
      config(std::move(held)),
      status(initial_status(config)),
      wake_receiver(wake_sender) {}

DriveSync::~DriveSync() { wake_sender->close(); }

bool DriveSync::configured() {
  std::lock_guard lock(config_mutex);
  return config.has_value();
}

bool is_paused(platform::Application& app) {
  auto* drive = app.state<DriveSync>();
  if (!drive) return false;
  std::lock_guard lock(drive->config_mutex);
  return drive->config && drive->config->paused;
}

std::string without_password(std::string text, const sync::Password& password) {
  const std::string& secret = password.reveal();
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace orvix::shell
