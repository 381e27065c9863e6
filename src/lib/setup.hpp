// The setup routine, run once on the GUI thread before the event loop starts.
#pragma once

#include <expected>
#include <string>

#include "platform/webview/application.hpp"

namespace orvix::shell {

// Opens the main window on the local page, hidden when asked to start minimized.
std::expected<void, std::string> setup(platform::Application& app);

// The main window as setup builds it.
platform::WindowConfig main_window_config(bool visible);

}  // namespace orvix::shell
