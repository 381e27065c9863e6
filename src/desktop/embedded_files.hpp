// Files built into the program.
#pragma once

#include <span>
#include <string_view>

namespace orvix::shell::embedded {

// The notification shim for the server's pages, with its placeholders.
std::span<const unsigned char> notification_shim();
// The two tray images, PNG files drawn from the application's mark.
std::span<const unsigned char> plain_tray_png();
std::span<const unsigned char> badge_tray_png();

inline std::string_view text(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace orvix::shell::embedded
