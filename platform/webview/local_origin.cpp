#include "platform/webview/local_origin.hpp"

namespace orvix::platform {

std::string local_origin() { return std::string(kLocalScheme) + "://" + std::string(kLocalHost); }

std::string local_url(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  return local_origin() + "/" + std::string(path);
}

}  // namespace orvix::platform
