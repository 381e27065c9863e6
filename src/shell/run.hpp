// The run routine: the whole life of the process, from wiring the shell together to the end
// of the event loop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/application.hpp"
#include "platform/services/async_runtime.hpp"

namespace orvix::shell {

// Builds and runs the application on this thread, which becomes the GUI thread, and ends the
// process with its exit status once the exit notices are done, without waiting for the tasks
// still queued or running.
[[noreturn]] void run();
// The same with another setup routine in place of `setup` (one that builds on it).
[[noreturn]] void run(platform::SetupHook setup_hook);


// Everything of run before the configuration is built: the seven services in their order,
// the shared states and the handlers, all but the setup hook, which the caller sets. The
// runtime must outlive the application.
void configure_builder(platform::ApplicationBuilder& builder, platform::AsyncRuntime& runtime,
                       const std::vector<std::string>& command_line);

// Whether the window's geometry is kept: every window but the popups.
bool window_state_filter(std::string_view label);

}  // namespace orvix::shell
