// The host parser of URLs: domains, IPv4 and IPv6 addresses and the opaque hosts of
// non-special schemes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace orvix::base {

struct Host {
  HostKind kind = HostKind::Empty;
  std::string text;  // serialised: IPv4 dotted, IPv6 in brackets, domains in ASCII
};

// Parses the host part of a URL; is_opaque for URLs whose scheme is not special.
std::expected<Host, UrlError> parse_host(std::string_view input, bool is_opaque);

}  // namespace orvix::base
