#pragma once

#include <string_view>

namespace orvix::sync {

// The Content-Type of an upload, from the extension after the path's last "."
// (ASCII case ignored); "application/octet-stream" for anything unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace orvix::sync
