// The shell's own settings, kept in "settings.json" through the key-value store. Every reader
// loads a fresh copy; nothing caches a record between two uses.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/services/key_value_store.hpp"

namespace orvix::shell {

struct Settings {
  std::optional<std::string> serverUrl;  // a normalised origin
  bool closeToTray = true;
  bool startMinimized = false;
  bool showBadge = true;
  bool notifications = true;

  bool operator==(const Settings&) const = default;
};

// Never fails: a store that cannot be opened, a missing key or an unusable value gives the
// default. A stored serverUrl is normalised again.
Settings load_settings(platform::StoreService& stores);
// Sets all five keys and writes the file at once; other keys in the file are kept.
std::expected<void, std::string> save_settings(platform::StoreService& stores, const Settings& settings);
// The five keys in the record's order, serverUrl null when absent.
nlohmann::ordered_json settings_to_json(const Settings& settings);

}  // namespace orvix::shell
