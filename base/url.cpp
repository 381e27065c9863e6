/*
 * Serialises URL records and origins and derives an origin from a URL; parsing lives in parse_url,
 * which origin() calls again for blob URLs. default_port is the single table of special schemes:
 * is_special, origin() and the parser's port handling all go by it, so a scheme added there
 * changes all three.
 */
#include "base/url.hpp"

namespace orvix::base {

std::string_view url_error_text(UrlError error) {
  switch (error) {
    case UrlError::EmptyHost: return "empty host";
    case UrlError::IdnaError: return "invalid international domain name";
    case UrlError::InvalidPort: return "invalid port number";
    case UrlError::InvalidIpv4Address: return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address: return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter: return "invalid domain character";
    case UrlError::RelativeUrlWithoutBase: return "relative URL without a base";
    case UrlError::RelativeUrlWithOpaqueBase: return "relative URL with a cannot-be-a-base base";
    case UrlError::Overflow: return "URLs more than 4 GB are not supported";
  }
  // Reached only for a value outside the enumerators, since each enumerator returns above.
  return "invalid URL";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

bool Origin::same_origin(const Origin& other) const {
  return !opaque && !other.opaque && scheme == other.scheme && host == other.host &&
         port == other.port;
}

// file has no default port yet is special, so it is checked by name.
bool Url::is_special() const { return scheme == "file" || default_port(scheme).has_value(); }

bool Url::has_credentials() const { return !username.empty() || !password.empty(); }

// An opaque path is returned as it stands; a hierarchical one puts a slash before each segment, so
// an empty path gives "" and a path of one empty segment gives "/".
std::string Url::serialize_path() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

// Presence, not content, decides: an empty query or fragment still prints its "?" or "#".
// exclude_fragment drops only the fragment.
std::string Url::serialize(bool exclude_fragment) const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps a path that starts with an empty segment from reading back as a host.
    out += "/.";
  }
  out += serialize_path();
  if (query) out += "?" + *query;
  if (fragment && !exclude_fragment) out += "#" + *fragment;
  return out;
}

Origin Url::origin() const {
  if (scheme == "blob") {
    // A blob URL belongs to the web origin that its path names.
    const auto inner = parse_url(serialize_path());
    // The inner URL is parsed with no base, so a relative path fails and gives an opaque origin;
    // only http and https inner URLs lend their origin.
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return {};
  }
  // The schemes with a default port are exactly those with a tuple origin.
  if (!default_port(scheme) || !host) return {};
  return Origin{false, scheme, *host, port};
}

}  // namespace orvix::base
