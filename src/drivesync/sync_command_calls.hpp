// The drive-sync commands as the dispatch calls them: each decodes its arguments, runs its
// body and replies once. The runtime ones are called inside a task of the asynchronous
// runtime and reply from it.
#pragma once

#include "platform/webview/application.hpp"
#include "platform/webview/command.hpp"

namespace orvix::shell {

// On the GUI thread.
void sync_get_state_command(platform::Application& app, platform::CommandCall& call);
void sync_set_options_command(platform::Application& app, platform::CommandCall& call);
void sync_set_paused_command(platform::Application& app, platform::CommandCall& call);
void sync_now_command(platform::Application& app, platform::CommandCall& call);
void sync_open_folder_command(platform::Application& app, platform::CommandCall& call);
void sync_disconnect_command(platform::Application& app, platform::CommandCall& call);
void sync_get_activity_command(platform::Application& app, platform::CommandCall& call);
void sync_list_conflicts_command(platform::Application& app, platform::CommandCall& call);

// In a task of the commands' runtime (CommandRuntime); the network and file work goes to its
// blocking pool.
void sync_set_config_command(platform::Application& app, platform::CommandCall& call);
void sync_resolve_conflict_command(platform::Application& app, platform::CommandCall& call);

}  // namespace orvix::shell
