// The application's 21 commands, for the tests of who may call what.
#pragma once

#include <string>
#include <vector>

namespace orvix::testing {

inline const std::vector<std::string> kAppCommands = {
    "clear_server",      "desktop_ping",          "desktop_ready",   "get_settings",
    "notify",            "probe_server",          "register_mailto", "set_autostart",
    "set_badge",         "set_server_url",        "set_settings",    "sync_disconnect",
    "sync_get_activity", "sync_get_state",        "sync_list_conflicts", "sync_now",
    "sync_open_folder",  "sync_resolve_conflict", "sync_set_config", "sync_set_options",
    "sync_set_paused"};

}  // namespace orvix::testing
