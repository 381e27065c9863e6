// The setup routine, run once on the GUI thread before the event loop starts.
#pragma once

#include <expected>
#include <string>

#include "platform/webview/application.hpp"

namespace orvix::shell {

// Grants the stored server's pages their commands, builds the main window (the local page
// when no usable server is stored), creates the drive sync's state and builds the tray.
std::expected<void, std::string> setup(platform::Application& app);

}  // namespace orvix::shell
