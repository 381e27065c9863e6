// The main window, labelled "main": the server's web application, or the local page when no
// usable server is set.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "platform/webview/application.hpp"

namespace orvix::shell {

// Builds "main" for the server, or for the local page without one, shown unless hidden.
// The notification shim goes into the server's pages; the navigation, new-window and
// download rules are attached. From any thread.
std::expected<platform::Window, std::string> create_main_window(
    platform::Application& app, const std::optional<base::Url>& server, bool hidden);

// The script that create_main_window injects into the main frame of the main window's pages.
std::string notification_shim(std::string_view version);

// Brings "main" to the front, or builds it again from the current settings when it is gone.
// From any thread; off the GUI thread it waits for the window operations.
void show_main_window(platform::Application& app);

}  // namespace orvix::shell
