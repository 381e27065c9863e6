/*
 * Builds and recognises local-origin addresses from the scheme and host.
 */
#include "platform/webview/local_origin.hpp"

#include "base/url.hpp"

namespace orvix::platform {

std::string local_origin() { return std::string(kLocalScheme) + "://" + std::string(kLocalHost); }

bool is_local_address(std::string_view address) {
  const auto url = base::parse_url(address);
  return url && url->scheme == kLocalScheme && url->host == std::string(kLocalHost);
}

std::string local_url(std::string_view path) {
  // "/index.html" and "index.html" both give a single slash after the host.
  if (path.starts_with('/')) path.remove_prefix(1);
  return local_origin() + "/" + std::string(path);
}

}  // namespace orvix::platform
