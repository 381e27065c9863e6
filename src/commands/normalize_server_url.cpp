#include "src/commands/normalize_server_url.hpp"

#include "base/url.hpp"
#include "base/utf8.hpp"

namespace orvix::shell {

std::expected<std::string, std::string> normalize_server_url(std::string_view input) {
  const std::string_view trimmed = base::trim_white_space(input);
  if (trimmed.empty()) return std::unexpected("server URL is empty");
  std::string text(trimmed);
  if (text.find("://") == std::string::npos) text.insert(0, "https://");
  const auto url = base::parse_url(text);
  if (!url) {
    return std::unexpected("invalid server URL: " + std::string(base::url_error_text(url.error())));
  }
  if (url->scheme != "https" && url->scheme != "http") {
    return std::unexpected("unsupported scheme \"" + url->scheme + "\" \u2014 use http(s)");
  }
  if (url->has_credentials()) return std::unexpected("server URL must not contain credentials");
  // The parser gives every http(s) URL a host; the origin below relies on it.
  if (!url->host) return std::unexpected("server URL has no host");
  return url->origin().serialize();
}

}  // namespace orvix::shell
