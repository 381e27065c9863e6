// The shell in the desktop's tray: the icon and its menu, the settings window, and the unread
// badge on the tray icon and the launcher.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "platform/tray/tray.hpp"
#include "platform/webview/application.hpp"

namespace orvix::shell {

// The tray's drive-sync entries, which the drive-sync status rewrites. Shared state, made
// with the tray; its operations may be used from any thread.
struct SyncTrayItems {
  platform::TrayMenuItem status;  // "sync-status"
  platform::TrayMenuItem now;     // "sync-now"
  platform::TrayMenuItem pause;   // "sync-pause"
  platform::TrayMenuItem folder;  // "sync-folder"
};

// Builds the menu and the icon from the drive sync's state as it is now, and registers the
// icon and SyncTrayItems as shared states. GUI thread, once.
std::expected<void, std::string> create_tray(platform::Application& app);

// GUI thread: the entry of that id was chosen.
void on_tray_menu_event(platform::Application& app, const std::string& id);
// GUI thread: a left click released on the icon brings the main window forward.
void on_tray_icon_event(platform::Application& app, const platform::TrayIconEvent& event);

// The badge image and tooltip when the count is not 0, the plain ones when it is; and the
// count on the launcher while the main window exists. Fails only on the tray image.
// GUI thread.
std::expected<void, std::string> update_badge(platform::Application& app, std::uint32_t count);

}  // namespace orvix::shell
