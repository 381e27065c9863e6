/*
 * Dispatches the shell's 21 bridge commands from one table whose rows give a name, where the body
 * runs, and the body. Gui rows run at once on the calling thread; Runtime rows move the call into
 * a task on the runtime's blocking pool. Each body here decodes its arguments in order, rejects
 * through failed at the first error, and otherwise resolves, except set_server_url and
 * clear_server, which answer only on failure.
 */
#include "src/shell/invoke_handler.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "platform/services/autostart.hpp"
#include "platform/services/key_value_store.hpp"
#include "platform/services/notifications.hpp"
#include "platform/webview/command_args.hpp"
#include "src/commands/server_address.hpp"
#include "src/commands/settings_commands.hpp"
#include "src/commands/shell_commands.hpp"
#include "src/drivesync/sync_command_calls.hpp"
#include "src/state/shared_states.hpp"
#include "src/desktop/tray.hpp"

namespace orvix::shell {

namespace {

using platform::Application;
using platform::CommandArgs;
using platform::CommandCall;

// The run routine registers every service and state the commands use.
platform::StoreService& stores(Application& app) {
  return *app.service<platform::StoreService>();
}
const platform::Autostart& autostart(Application& app) {
  return *app.service<platform::Autostart>();
}

// Replies with the failure, or runs on; a success of the body is the caller's to answer.
template <class T>
bool failed(const CommandCall& call, const std::expected<T, std::string>& outcome) {
  // Returns true after rejecting, so each body writes if (failed(...)) return and never answers
  // twice.
  if (outcome) return false;
  call.responder.reject(outcome.error());
  return true;
}

void notify_command(Application& app, CommandCall& call) {
  const CommandArgs args(call.command, call.args);
  // title must be present; body and url may be absent but still reject when their decoding fails,
  // and they are checked in this order.
  auto title = args.required_text("title");
  if (failed(call, title)) return;
  auto body = args.optional_text("body");
  if (failed(call, body)) return;
  auto url = args.optional_text("url");
  if (failed(call, url)) return;
  auto sent = notify(stores(app), *app.service<platform::Notifications>(), *title, *body, *url);
  if (failed(call, sent)) return;
  call.responder.resolve(nullptr);
}

void set_badge_command(Application& app, CommandCall& call) {
  // count must decode as an unsigned 32-bit value; set_badge then gets the application as well as
  // the store.
  auto count = CommandArgs(call.command, call.args).required_u32("count");
  if (failed(call, count)) return;
  auto drawn = set_badge(app, stores(app), *count);
  if (failed(call, drawn)) return;
  call.responder.resolve(nullptr);
}

void desktop_ping_command(Application& app, CommandCall& call) {
  call.responder.resolve_ordered(desktop_ping(app.config().identity));
}

void desktop_ready_command(Application& app, CommandCall& call) {
  // Replies through reply_desktop_ready with what take_pending yields from the shared
  // DeepLinkState.
  reply_desktop_ready(call.responder, take_pending(*app.state<DeepLinkState>()));
}

void probe_server_command(Application&, CommandCall& call) {
  // A Runtime row: probe_server may wait on the network, so it runs off the GUI thread.
  auto url = CommandArgs(call.command, call.args).required_text("url");
  if (failed(call, url)) return;
  call.responder.resolve_ordered(probe_server(*url));
}

// Success restarts the application: no reply.
void set_server_url_command(Application& app, CommandCall& call) {
  auto url = CommandArgs(call.command, call.args).required_text("url");
  if (failed(call, url)) return;
  // Only a failure is answered; on success the body sends nothing.
  failed(call, set_server_url(app, stores(app), *url));
}

void clear_server_command(Application& app, CommandCall& call) {
  // Same pattern as set_server_url, but on the GUI thread: success sends no reply.
  failed(call, clear_server(app, stores(app)));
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
  // Each optional_bool result is itself an optional, stored as is into changes through the member
  // pointer.
  for (const auto& [key, field] : switches) {
    auto value = args.optional_bool(key);
    if (failed(call, value)) return;
    changes.*field = *value;
  }
  // The badge count is read atomically; the callback lets apply_settings redraw the badge and
  // drops what update_badge returns.
  auto applied = apply_settings(stores(app), changes, app.state<AppState>()->badge_count.load(),
                                [&app](std::uint32_t count) { (void)update_badge(app, count); });
  if (failed(call, applied)) return;
  call.responder.resolve_ordered(reply_settings(*applied));
}

void set_autostart_command(Application& app, CommandCall& call) {
  // A missing or bad enabled rejects before autostart is touched.
  auto enabled = CommandArgs(call.command, call.args).required_bool("enabled");
  if (failed(call, enabled)) return;
  auto state = set_autostart(autostart(app), *enabled);
  if (failed(call, state)) return;
  call.responder.resolve(*state);
}

void register_mailto_command(Application& app, CommandCall& call) {
  // Takes no arguments; only the product name from the configuration is passed on.
  call.responder.resolve_ordered(register_mailto(app.config().identity.product_name));
}

// A table row: the bridge name, where the body runs, and the body as a plain function pointer, so
// the table stays constexpr.
struct Command {
  std::string_view name;
  RunsOn runs_on;
  CommandBody body;
};

// One row per command.
constexpr std::array commands{
    Command{"notify", RunsOn::Gui, notify_command},
    Command{"set_badge", RunsOn::Gui, set_badge_command},
    Command{"desktop_ping", RunsOn::Gui, desktop_ping_command},
    Command{"desktop_ready", RunsOn::Gui, desktop_ready_command},
    Command{"probe_server", RunsOn::Runtime, probe_server_command},
    Command{"set_server_url", RunsOn::Runtime, set_server_url_command},
    Command{"clear_server", RunsOn::Gui, clear_server_command},
    Command{"get_settings", RunsOn::Gui, get_settings_command},
    Command{"set_settings", RunsOn::Gui, set_settings_command},
    Command{"set_autostart", RunsOn::Gui, set_autostart_command},
    Command{"register_mailto", RunsOn::Runtime, register_mailto_command},
    Command{"sync_get_state", RunsOn::Gui, sync_get_state_command},
    Command{"sync_set_config", RunsOn::Runtime, sync_set_config_command},
    Command{"sync_set_options", RunsOn::Gui, sync_set_options_command},
    Command{"sync_set_paused", RunsOn::Gui, sync_set_paused_command},
    Command{"sync_now", RunsOn::Gui, sync_now_command},
    Command{"sync_open_folder", RunsOn::Gui, sync_open_folder_command},
    Command{"sync_disconnect", RunsOn::Gui, sync_disconnect_command},
    Command{"sync_get_activity", RunsOn::Gui, sync_get_activity_command},
    Command{"sync_list_conflicts", RunsOn::Gui, sync_list_conflicts_command},
    Command{"sync_resolve_conflict", RunsOn::Runtime, sync_resolve_conflict_command},
};

}  // namespace

bool invoke_handler(Application& app, CommandCall& call) {
  // Linear search by name over the 21 rows; the names are distinct, so at most one row matches.
  const auto command = std::ranges::find(commands, call.command, &Command::name);
  if (command == commands.end()) return false;
  if (command->runs_on == RunsOn::Gui) {
    // The body runs inside the dispatch, on the GUI thread.
    command->body(app, call);
    return true;
  }
  // The blocking pool: these wait on the network or on other programs, and a restart never
  // returns.
  app.state<CommandRuntime>()->runtime.post_blocking(
      [&app, body = command->body, call = std::move(call)]() mutable { body(app, call); });
  // The call now belongs to the task, which replies later; true says only that the name was
  // handled. app is captured by reference, and run ends the process without destroying the runtime
  // or waiting for its tasks.
  return true;
}

}  // namespace orvix::shell
