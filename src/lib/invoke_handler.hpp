// The dispatch of the shell's commands, called by the command bridge on the GUI thread.
#pragma once

#include "platform/webview/application.hpp"
#include "platform/webview/command.hpp"

namespace orvix::shell {

// Runs the command of that name and replies exactly once; false for a name it does not
// handle, which the bridge answers with "Command {} not found".
bool invoke_handler(platform::Application& app, platform::CommandCall& call);

}  // namespace orvix::shell
