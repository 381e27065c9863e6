/*
 * Builds the tray icon and its menu, and routes the menu and icon events. create_tray reads
 * whether drive sync is configured and paused, once, to set the labels and which entries are
 * enabled. It then registers the icon and the four sync entries as shared state. update_badge
 * later reads the registered icon back to swap its image and tooltip. Menu choices reach
 * on_tray_menu_event by their string ids, which must match the ids in create_tray.
 */
#include "src/desktop/tray.hpp"

#include <array>
#include <vector>

#include "platform/tray/launcher_badge.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/drivesync/sync_commands.hpp"
#include "src/desktop/embedded_files.hpp"
#include "src/desktop/main_window.hpp"
#include "platform/webview/process.hpp"
#include "src/state/shared_states.hpp"

namespace orvix::shell {

namespace {

using platform::TrayMenuItem;
using platform::TraySeparator;

// False when no DriveSync state is registered, as well as when one exists but is not configured.
bool sync_configured(platform::Application& app) {
  auto* drive = app.state<DriveSync>();
  return drive && drive->configured();
}

void open_settings_window(platform::Application& app) {
  // A settings window that already exists is brought forward instead of a second one being built
  // under the same label.
  if (const auto settings = app.window("settings")) {
    (void)settings->show();
    (void)settings->set_focus();
    return;
  }
  platform::WindowConfig config;
  config.label = "settings";
  config.title = "Orvix Desktop settings";
  config.inner_size = {460, 640};
  // The local page opened at its "#settings" fragment. A failed build is ignored, so the menu
  // choice then does nothing.
  config.url = platform::WebViewUrl::local("index.html#settings");
  (void)app.create_window(std::move(config));
}

void quit(platform::Application& app) {
  // The flag is set before the loop is asked to stop, so any code that reads it during the exit
  // sees it.
  if (auto* state = app.state<AppState>()) state->quitting.exchange(true);
  // The loop is gone only while the process is already ending: end it now, without the
  // exit notices.
  if (!app.exit(0)) platform::end_process(0);
}

}  // namespace

std::expected<void, std::string> create_tray(platform::Application& app) {
  // Read once here. The labels and enabled flags below reflect that moment until something
  // rewrites the sync entries.
  const bool configured = sync_configured(app);
  const bool paused = is_paused(app);
  struct Entry {
    const char* id;
    const char* text;
    bool enabled;
  };
  // The order of this array gives the indices used below: 0 open, 1 settings, 2 quit, 3 to 6 the
  // sync entries. The menu shows them in another order.
  const std::array<Entry, 7> entries{{
      {"open", "Open Orvix", true},
      {"settings", "Desktop settings\u2026", true},
      {"quit", "Quit", true},
      {"sync-status", configured ? "Drive sync: idle" : "Drive sync: not set up", false},
      {"sync-now", "Sync now", configured},
      {"sync-pause", paused ? "Resume sync" : "Pause sync", configured},
      {"sync-folder", "Open sync folder", configured},
  }};
  std::vector<TrayMenuItem> items;
  for (const Entry& entry : entries) {
    auto item = TrayMenuItem::create(app, entry.id, entry.text, entry.enabled);
    // The first entry that cannot be built ends the whole tray with that error, and nothing is
    // registered.
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  std::vector<TraySeparator> separators;
  for (int i = 0; i < 2; ++i) {
    auto separator = TraySeparator::create(app);
    if (!separator) return std::unexpected(separator.error());
    separators.push_back(std::move(*separator));
  }
  // Menu order: open, settings, separator, the four sync entries, separator, quit.
  auto menu = platform::TrayMenu::create(
      app, {items[0], items[1], separators[0], items[3], items[4], items[5], items[6],
            separators[1], items[2]});
  if (!menu) return std::unexpected(menu.error());
  auto image = platform::decode_png(embedded::plain_tray_png());
  if (!image) return std::unexpected(image.error());
  auto icon = platform::TrayIcon::build(
      app, {"main", std::move(*image), "Orvix", std::move(*menu), false, on_tray_menu_event,
            on_tray_icon_event});
  if (!icon) return std::unexpected(icon.error());
  app.manage<platform::TrayIcon>(std::move(*icon));
  // Indices 3 to 6 are the status, now, pause and folder entries, in the field order of
  // SyncTrayItems.
  app.manage<SyncTrayItems>(SyncTrayItems{items[3], items[4], items[5], items[6]});
  return {};
}

void on_tray_menu_event(platform::Application& app, const std::string& id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "settings") {
    open_settings_window(app);
  } else if (id == "quit") {
    quit(app);
  } else if (id == "sync-now") {
    (void)sync_now(app);
  } else if (id == "sync-pause") {
    (void)set_paused(app, !is_paused(app));
  } else if (id == "sync-folder") {
    sync_open_folder(app);
  }
}

void on_tray_icon_event(platform::Application& app, const platform::TrayIconEvent& event) {
  using Event = platform::TrayIconEvent;
  // Only the release of a left click counts, so one click opens the main window once rather than
  // on both press and release.
  if (event.kind == Event::Kind::Click && event.button == Event::Button::Left &&
      event.state == Event::ButtonState::Up) {
    show_main_window(app);
  }
}

std::expected<void, std::string> update_badge(platform::Application& app, std::uint32_t count) {
  // Without a registered icon the tray part is skipped, and the launcher count is still updated.
  if (const auto* icon = app.state<platform::TrayIcon>()) {
    auto image = platform::decode_png(count == 0 ? embedded::plain_tray_png()
                                                 : embedded::badge_tray_png());
    if (!image) return std::unexpected(image.error());
    // A failed image change returns before the tooltip and the launcher count change. Tooltip
    // errors are ignored.
    if (auto set = icon->set_image(*image); !set) return set;
    (void)icon->set_tooltip(count == 0 ? "Orvix" : "Orvix — " + std::to_string(count) + " unread");
  }
  if (app.window("main")) {
    platform::set_launcher_count(app.config().identity.product_name + ".desktop",
                                 count == 0 ? std::nullopt : std::optional(count));
  }
  return {};
}

}  // namespace orvix::shell
