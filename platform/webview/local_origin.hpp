// The origin on which the framework serves the local pages from the asset table. Its scheme
// is not the deep-link scheme "orvix".
#pragma once

#include <string>
#include <string_view>

namespace orvix::platform {

inline constexpr std::string_view kLocalScheme = "orvix-app";
inline constexpr std::string_view kLocalHost = "localhost";
// Sent with every local page: it loads its scripts, styles, images, fonts and frames only
// from the local origin, sends its forms nowhere, and only the local origin may frame it.
// Requests made by script are left open: the local page's own script makes none, and
// scripts injected into local pages may.
inline constexpr std::string_view kLocalPolicy =
    "script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; media-src 'none'; "
    "object-src 'none'; frame-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'self'";

// "orvix-app://localhost"
std::string local_origin();
// Whether the address is on the local origin (any path, query or fragment).
bool is_local_address(std::string_view address);
// The address of a local page path: "index.html#settings" -> "orvix-app://localhost/index.html#settings".
std::string local_url(std::string_view path);

}  // namespace orvix::platform
