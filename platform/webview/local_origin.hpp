// The origin on which the framework serves the local pages from the asset table. Its scheme
// is not the deep-link scheme "orvix".
#pragma once

#include <string>
#include <string_view>

namespace orvix::platform {

inline constexpr std::string_view kLocalScheme = "orvix-app";
inline constexpr std::string_view kLocalHost = "localhost";

// "orvix-app://localhost"
std::string local_origin();
// Whether the address is on the local origin (any path, query or fragment).
bool is_local_address(std::string_view address);
// The address of a local page path: "index.html#settings" -> "orvix-app://localhost/index.html#settings".
std::string local_url(std::string_view path);

}  // namespace orvix::platform
