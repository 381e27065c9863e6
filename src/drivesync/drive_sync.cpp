#include "src/drivesync/drive_sync.hpp"

#include <utility>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "sync/src/records/sync_password.hpp"

namespace orvix::shell {

namespace {

SyncStatus initial_status(const std::optional<sync::SyncConfig>& held) {
  if (!held) return not_set_up_status();
  if (held->paused) return {"paused", "Paused", std::nullopt, std::nullopt};
  return {"idle", "Idle", std::nullopt, std::nullopt};
}

// A character that would make the password's letters part of a longer word: a letter or a
// digit, or a character beyond ASCII other than the spaces, quotes, dashes and other
// punctuation of Latin-1, of the general punctuation block and of CJK texts.
bool joins_word(char32_t c) {
  if (c < 0x80) return base::is_ascii_alphanumeric(static_cast<char>(c));
  const bool punctuation = c <= 0xBF || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x206F) ||
                           (c >= 0x3000 && c <= 0x303F) || c == 0xFFFD;
  return !punctuation;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The character that ends right before `at`, and the one that starts at `at`.
char32_t character_before(std::string_view text, std::size_t at) {
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && is_continuation(text[start])) --start;
  return base::utf8_code_points(text.substr(start, at - start)).back();
}

char32_t character_at(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  while (end < text.size() && end - at < 4 && is_continuation(text[end])) ++end;
  return base::utf8_code_points(text.substr(at, end - at)).front();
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

namespace {

bool kept_for(const std::optional<DriveSync::KeptPassword>& kept, const sync::SyncConfig& config) {
  return kept && kept->server_url == config.server_url && kept->email == config.email;
}

}  // namespace

sync::Password account_password(DriveSync& drive, const sync::SyncConfig& config) {
  std::uint64_t changes = 0;
  std::optional<sync::Password> refused;
  {
    std::lock_guard lock(drive.config_mutex);
    if (kept_for(drive.kept_password, config)) {
      if (drive.kept_password->password) return *drive.kept_password->password;
      refused = drive.kept_password->refused;
    }
    changes = drive.kept_changes;
  }
  auto found = sync::lookup_sync_password(config.server_url, config.email);
  // No item (a prompt dismissed, a service not up yet, an older file's password) is no
  // answer to keep: the next pass asks again.
  if (!found) return config.password;
  std::lock_guard lock(drive.config_mutex);
  // A password the user stored while the service was asked is newer than its answer, and one
  // forgotten meanwhile stays forgotten.
  if (drive.kept_changes == changes && drive.config && drive.config->server_url == config.server_url &&
      drive.config->email == config.email) {
    drive.kept_password = DriveSync::KeptPassword{config.server_url, config.email, *found, std::move(refused)};
    ++drive.kept_changes;
  }
  return *found;
}

void keep_account_password(DriveSync& drive, const sync::SyncConfig& config) {
  drive.kept_password = DriveSync::KeptPassword{config.server_url, config.email, config.password, std::nullopt};
  ++drive.kept_changes;
}

void refused_account_password(DriveSync& drive, const sync::SyncConfig& config) {
  std::lock_guard lock(drive.config_mutex);
  auto& kept = drive.kept_password;
  if (!kept_for(kept, config) || kept->password != config.password || kept->refused == config.password) return;
  kept->refused = config.password;
  kept->password.reset();
  ++drive.kept_changes;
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
    const bool alone = (at == 0 || !joins_word(character_before(text, at))) &&
                       (end == text.size() || !joins_word(character_at(text, end)));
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
