// The tray as a desktop sees it: a StatusNotifierWatcher of the test's own on the session
// bus, which notes the items that register, and reads their properties and their menus over
// the D-Bus menu interface. It serves the bus on a thread of its own, so that the program
// under test may run in this process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvix::testing {

// One entry of a published menu.
struct TrayMenuEntry {
  int id = 0;  // the menu protocol's number of the entry
  std::string label;
  bool enabled = true;
  bool separator = false;

  bool operator==(const TrayMenuEntry&) const = default;
};

class TrayWatcher {
 public:
  struct Item {
    std::string service;  // the unique bus name of the process
    std::string path;
  };

  // On the session bus of DBUS_SESSION_BUS_ADDRESS.
  TrayWatcher();
  ~TrayWatcher();
  TrayWatcher(const TrayWatcher&) = delete;
  TrayWatcher& operator=(const TrayWatcher&) = delete;

  // The first item that registered; nothing within a minute.
  std::optional<Item> wait_for_item();
  // A string property of the item ("IconName", "Title", "Menu", ...), empty when unreadable.
  std::string property(const Item& item, const std::string& name);
  // The top level of the item's menu, labels without mnemonics' underscores.
  std::vector<TrayMenuEntry> menu(const Item& item);
  // Chooses the entry as a click in the desktop's tray would.
  bool click(const Item& item, int entry_id);
  // How many launcher-entry updates went over the bus, and the last one's "count" and
  // "count-visible" as GVariant text, after the application URI it was sent for.
  std::size_t launcher_updates() const;
  std::string last_launcher_update() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The entry of the menu with that label, or nothing.
std::optional<TrayMenuEntry> entry_labelled(const std::vector<TrayMenuEntry>& menu,
                                            const std::string& label);

}  // namespace orvix::testing
