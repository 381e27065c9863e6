// The dispatch of the shell's commands, called by the command bridge on the GUI thread.
#pragma once

#include "platform/webview/application.hpp"
#include "platform/webview/command.hpp"

namespace orvix::shell {

// Where a command's body runs: on the GUI thread inside the dispatch, or as a task on the
// asynchronous runtime that decodes the arguments, runs the body and replies.
enum class RunsOn { Gui, Runtime };

// Decodes the call's arguments in the command's order, runs it and replies exactly once; a
// successful restart sends no reply.
using CommandBody = void (*)(platform::Application& app, platform::CommandCall& call);

// Runs the command of that name and replies exactly once; false for a name it does not
// handle, which the bridge answers with "Command {} not found".
bool invoke_handler(platform::Application& app, platform::CommandCall& call);

}  // namespace orvix::shell
