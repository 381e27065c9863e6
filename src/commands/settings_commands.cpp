/*
 * Builds the answers of the settings commands and applies their changes on top of load_settings
 * and save_settings. apply_settings merges only the given switches into a fresh load, so serverUrl
 * passes through untouched, and it refreshes the badge before saving. set_autostart reports the
 * entry's state as read back after the change.
 */
#include "src/commands/settings_commands.hpp"

#include <utility>

namespace orvix::shell {

nlohmann::json DesktopSettings::to_json() const {
  nlohmann::json answer = settings_to_json(settings);  // this kind of object sorts its keys
  answer["autostart"] = autostart;
  answer["version"] = version;
  answer["platform"] = "linux";
  answer["canRegisterMailto"] = true;
  return answer;
}

DesktopSettings get_settings(platform::StoreService& stores, const platform::Autostart& autostart,
                             std::string version) {
  // An autostart state that cannot be read shows as false.
  return {load_settings(stores), autostart.is_enabled().value_or(false), std::move(version)};
}

std::expected<Settings, std::string> apply_settings(platform::StoreService& stores,
                                                    const SettingsChanges& changes,
                                                    std::uint32_t unread,
                                                    const BadgeRefresh& refresh_badge) {
  Settings settings = load_settings(stores);
  settings.closeToTray = changes.closeToTray.value_or(settings.closeToTray);
  settings.startMinimized = changes.startMinimized.value_or(settings.startMinimized);
  if (changes.showBadge) {
    // std::exchange keeps the previous value, so only a real change refreshes. For example, false
    // to true with unread 7 calls refresh_badge(7), and true to true calls nothing.
    const bool was_shown = std::exchange(settings.showBadge, *changes.showBadge);
    // The refresh stays even when the save below fails.
    if (!settings.showBadge) {
      refresh_badge(0);
    } else if (!was_shown) {
      refresh_badge(unread);
    }
  }
  settings.notifications = changes.notifications.value_or(settings.notifications);
  auto saved = save_settings(stores, settings);
  // On failure the caller gets only the error, not the merged record.
  if (!saved) return std::unexpected(saved.error());
  return settings;
}

nlohmann::ordered_json reply_settings(const Settings& settings) { return settings_to_json(settings); }

std::expected<bool, std::string> set_autostart(const platform::Autostart& autostart, bool enabled) {
  auto changed = enabled ? autostart.enable() : autostart.disable();
  if (!changed) return std::unexpected(changed.error());
  // When the state cannot be read back, the requested value is assumed.
  return autostart.is_enabled().value_or(enabled);
}

}  // namespace orvix::shell
