// Makes this program the desktop's handler of a URL scheme, through one desktop entry in the
// user's "applications" folder that serves every scheme the program registers.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/webview/application.hpp"

namespace orvix::shell {

// Adds the scheme to the entry (written anew when it is missing or unreadable, left alone when
// it has no "Desktop Entry" section), then runs "update-desktop-database" on the folder and
// "xdg-mime default" for the scheme. The first failure ends it; what was done stays done.
std::expected<void, std::string> register_url_scheme(platform::Application& app,
                                                     std::string_view scheme);
// The same with the product name that the entry shows.
std::expected<void, std::string> register_url_scheme(std::string_view product_name,
                                                     std::string_view scheme);

}  // namespace orvix::shell
