/*
 * Reads and writes the Settings record as five keys of the "settings.json" store. Loading starts
 * from the defaults and overwrites only keys that hold the right JSON type. A stored serverUrl is
 * normalized again, and an invalid one is dropped with a note on stderr. settings_to_json gives
 * the one key list that both saving and the replies use.
 */
#include "src/commands/settings.hpp"

#include <cstdio>

#include "src/commands/normalize_server_url.hpp"

namespace orvix::shell {

namespace {

constexpr const char* settings_file = "settings.json";

void read_switch(const nlohmann::json& entries, const char* key, bool& value) {
  // A value of another type, such as the string "true", leaves the default in place.
  if (auto it = entries.find(key); it != entries.end() && it->is_boolean()) value = it->get<bool>();
}

}  // namespace

Settings load_settings(platform::StoreService& stores) {
  Settings settings;
  auto store = stores.open(settings_file);
  // A store that cannot be opened gives the defaults rather than an error.
  if (!store) return settings;
  const auto entries =
      (*store)->entries({"serverUrl", "closeToTray", "startMinimized", "showBadge", "notifications"});
  if (auto it = entries.find("serverUrl"); it != entries.end() && it->is_string()) {
    const auto& stored = it->get_ref<const std::string&>();
    if (auto origin = normalize_server_url(stored)) {
      settings.serverUrl = *origin;
    } else {
      std::fprintf(stderr, "ignoring invalid stored serverUrl %s: %s\n", stored.c_str(),
                   origin.error().c_str());
    }
  }
  read_switch(entries, "closeToTray", settings.closeToTray);
  read_switch(entries, "startMinimized", settings.startMinimized);
  read_switch(entries, "showBadge", settings.showBadge);
  read_switch(entries, "notifications", settings.notifications);
  return settings;
}

std::expected<void, std::string> save_settings(platform::StoreService& stores, const Settings& settings) {
  auto store = stores.open(settings_file);
  if (!store) return std::unexpected(store.error());
  // In ascending key order; the explicit save below cancels the delayed one these start.
  const nlohmann::json sorted = settings_to_json(settings);
  for (const auto& [key, value] : sorted.items()) (*store)->set(key, value);
  return (*store)->save();
}

nlohmann::ordered_json settings_to_json(const Settings& settings) {
  return {
      {"serverUrl", settings.serverUrl ? nlohmann::ordered_json(*settings.serverUrl)
                                       : nlohmann::ordered_json(nullptr)},
      {"closeToTray", settings.closeToTray},
      {"startMinimized", settings.startMinimized},
      {"showBadge", settings.showBadge},
      {"notifications", settings.notifications},
  };
}

}  // namespace orvix::shell
