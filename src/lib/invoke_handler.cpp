/*
 * Maps three command names to bodies that decode the call's arguments, call the settings functions
 * and answer through the call's responder, all on the calling thread. invoke_handler finds the row
 * by name and runs it; each body replies itself, rejecting with the first decoding or settings
 * error.
 */
#include "src/lib/invoke_handler.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "platform/services/autostart.hpp"
#include "platform/webview/command_args.hpp"
#include "platform/services/key_value_store.hpp"
#include "src/commands/settings_commands.hpp"
#include "src/lib/shared_states.hpp"
#include "src/lib/tray.hpp"

namespace orvix::shell {

namespace {

using platform::Application;
using platform::CommandArgs;
using platform::CommandCall;

// The run routine registers every service the commands use.
platform::StoreService& stores(Application& app) {
  return *app.service<platform::StoreService>();
}
const platform::Autostart& autostart(Application& app) {
  return *app.service<platform::Autostart>();
}

void get_settings_command(Application& app, CommandCall& call) {
  call.responder.resolve(
      get_settings(stores(app), autostart(app), app.config().identity.version).to_json());
}

void set_settings_command(Application& app, CommandCall& call) {
  // Decoded in this order; the first bad one is answered and nothing changes.
  constexpr std::array<std::pair<std::string_view, std::optional<bool> SettingsChanges::*>, 4>
      switches{{{"closeToTray", &SettingsChanges::closeToTray},
                {"startMinimized", &SettingsChanges::startMinimized},
                {"showBadge", &SettingsChanges::showBadge},
                {"notifications", &SettingsChanges::notifications}}};
  const CommandArgs args(call.command, call.args);
  SettingsChanges changes;
  // Each decoded value is itself an optional, stored as is through the member pointer into the
  // matching field of changes.
  for (const auto& [key, field] : switches) {
    auto value = args.optional_bool(key);
    if (!value) return call.responder.reject(value.error());
    changes.*field = *value;
  }
  // The badge count is read atomically; the callback lets apply_settings redraw the badge and
  // ignores what update_badge returns.
  auto applied = apply_settings(stores(app), changes, app.state<AppState>()->badge_count.load(),
                                [&app](std::uint32_t count) { (void)update_badge(app, count); });
  if (!applied) return call.responder.reject(applied.error());
  call.responder.resolve_ordered(reply_settings(*applied));
}

void set_autostart_command(Application& app, CommandCall& call) {
  // A missing or bad enabled rejects before autostart is touched; otherwise the reply is
  // set_autostart's result or its error.
  auto enabled = CommandArgs(call.command, call.args).required_bool("enabled");
  if (!enabled) return call.responder.reject(enabled.error());
  auto state = set_autostart(autostart(app), *enabled);
  if (!state) return call.responder.reject(state.error());
  call.responder.resolve(*state);
}

// A table row: the bridge name and a plain function pointer, which keeps the table constexpr.
struct Command {
  std::string_view name;
  void (*body)(Application&, CommandCall&);
};

// One entry per command; the others of the bridge's 21 come with their bodies.
constexpr std::array commands{
    Command{"get_settings", get_settings_command},
    Command{"set_settings", set_settings_command},
    Command{"set_autostart", set_autostart_command},
};

}  // namespace

bool invoke_handler(Application& app, CommandCall& call) {
  // Linear search projecting each row onto its name; the names are distinct, so at most one row
  // matches.
  const auto command = std::ranges::find(commands, call.command, &Command::name);
  if (command == commands.end()) return false;
  command->body(app, call);
  return true;
}

}  // namespace orvix::shell
