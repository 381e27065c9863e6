// Makes this program the desktop's handler of a URL scheme, through one desktop entry in the
// user's "applications" folder that serves every scheme the program registers.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvix::shell {

// Adds the scheme to the entry, which shows the product name (written anew when it is missing
// or unreadable, left alone when it has no "Desktop Entry" section), then runs
// "update-desktop-database" on the folder and "xdg-mime default" for the scheme, and waits for
// both. The first failure ends it; what was done stays done. From any thread.
std::expected<void, std::string> register_url_scheme(std::string_view product_name,
                                                     std::string_view scheme);

}  // namespace orvix::shell
