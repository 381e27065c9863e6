#include "src/drivesync/drive_sync.hpp"

#include <utility>

#include "base/ascii.hpp"

namespace orvix::shell {

namespace {

SyncStatus initial_status(const std::optional<sync::SyncConfig>& held) {
  if (!held) return not_set_up_status();
  if (held->paused) return {"paused", "Paused", std::nullopt, std::nullopt};
  return {"idle", "Idle", std::nullopt, std::nullopt};
}

// A byte that would make the password's letters part of a longer word: a letter, a digit, or
// a byte of a character beyond ASCII.
bool joins_word(char c) { return base::is_ascii_alphanumeric(c) || static_cast<unsigned char>(c) >= 0x80; }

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
  for (auto at = text.find(secret); at != std::string::npos;) {
    const std::size_t end = at + secret.size();
    const bool alone = (at == 0 || !joins_word(text[at - 1])) && (end == text.size() || !joins_word(text[end]));
    if (!alone) {
      at = text.find(secret, at + 1);
      continue;
    }
    text.replace(at, secret.size(), "***");
    at = text.find(secret, at + 3);
  }
  return text;
}

}  // namespace orvix::shell
