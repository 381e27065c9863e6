// The tray icon and its menu on the desktop's application-indicator protocol. Handles may be
// copied and used from any thread: their operations run on the GUI thread, and off it the
// caller waits for them. Menu events reach the handler on the GUI thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/tray/tray_image.hpp"

namespace orvix::platform {

class Application;

// A plain text entry of a tray menu, without keyboard accelerator.
class TrayMenuItem {
 public:
  static std::expected<TrayMenuItem, std::string> create(Application& app, std::string id,
                                                          std::string text, bool enabled);
  const std::string& id() const;
  std::expected<void, std::string> set_text(const std::string& text) const;
  std::expected<void, std::string> set_enabled(bool enabled) const;

  struct Impl;

 private:
  explicit TrayMenuItem(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  friend class TrayMenu;
  std::shared_ptr<Impl> impl_;
};

class TraySeparator {
 public:
  static std::expected<TraySeparator, std::string> create(Application& app);

  struct Impl;

 private:
  explicit TraySeparator(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  friend class TrayMenu;
  std::shared_ptr<Impl> impl_;
};

using TrayMenuEntry = std::variant<TrayMenuItem, TraySeparator>;

class TrayMenu {
 public:
  // The entries top to bottom; each entry belongs to one menu only.
  static std::expected<TrayMenu, std::string> create(Application& app,
                                                      std::vector<TrayMenuEntry> entries);

  struct Impl;

 private:
  explicit TrayMenu(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  friend class TrayIcon;
  std::shared_ptr<Impl> impl_;
};

// What happens to the icon itself. The indicator protocol delivers none of these: a click on
// the icon opens its menu.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

using TrayMenuHandler = std::function<void(Application&, const std::string& id)>;
using TrayIconHandler = std::function<void(Application&, const TrayIconEvent&)>;

struct TrayIconConfig {
  std::string id;
  TrayImage image;
  std::string tooltip;
  TrayMenu menu;
  bool menu_on_left_click = true;  // the indicator protocol opens the menu on any click
  TrayMenuHandler on_menu_event;
  TrayIconHandler on_icon_event;
};

class TrayIcon {
 public:
  // Fails with "Failed to load ayatana-appindicator3 or appindicator3 dynamic library: {}"
  // when the desktop has no application-indicator library.
  static std::expected<TrayIcon, std::string> build(Application& app, TrayIconConfig config);

  std::expected<void, std::string> set_image(const TrayImage& image) const;
  // Shown as the indicator's title, which the desktop's tray may show on hovering.
  std::expected<void, std::string> set_tooltip(const std::string& tooltip) const;

  struct Impl;

 private:
  explicit TrayIcon(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvix::platform
