// The bodies of the settings commands of the local page: get_settings, set_settings and
// set_autostart, over arguments the bridge has already decoded.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/services/autostart.hpp"
#include "platform/services/key_value_store.hpp"
#include "src/commands/settings.hpp"

namespace orvix::shell {

// The answer of get_settings.
struct DesktopSettings {
  Settings settings;
  bool autostart = false;  // false also when it cannot be determined
  std::string version;     // the application's, as its configuration gives it

  // The settings with autostart, version, platform and canRegisterMailto, keys in
  // alphabetical order.
  nlohmann::json to_json() const;
};

DesktopSettings get_settings(platform::StoreService& stores, const platform::Autostart& autostart,
                             std::string version);

// set_settings: each switch that is given is set; the file is rewritten either way.
struct SettingsChanges {
  std::optional<bool> closeToTray = std::nullopt;
  std::optional<bool> startMinimized = std::nullopt;
  std::optional<bool> showBadge = std::nullopt;
  std::optional<bool> notifications = std::nullopt;
};
// The tray badge's refresh when showBadge changes: update_badge with that count.
using BadgeRefresh = std::function<void(std::uint32_t count)>;
// A showBadge switched on refreshes the badge with the unread count, one switched off with 0
// (the plain icon); one left on as it was does not refresh it.
std::expected<Settings, std::string> apply_settings(platform::StoreService& stores,
                                                    const SettingsChanges& changes,
                                                    std::uint32_t unread,
                                                    const BadgeRefresh& refresh_badge);
// The answer of set_settings: the record's keys in the record's order.
nlohmann::ordered_json reply_settings(const Settings& settings);

// set_autostart: enables or disables the entry and answers whether it exists now.
std::expected<bool, std::string> set_autostart(const platform::Autostart& autostart, bool enabled);

}  // namespace orvix::shell
