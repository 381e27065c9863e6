// URLs as the WHATWG URL Standard parses and serialises them: every URL this program meets
// (web origins, the local scheme, deep links, mail links) goes through here.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::base {

// Why a text is not a URL. The texts of url_error_text are shown to users as they stand.
enum class UrlError {
  EmptyHost,                     // "empty host"
  IdnaError,                     // "invalid international domain name"
  InvalidPort,                   // "invalid port number"
  InvalidIpv4Address,            // "invalid IPv4 address"
  InvalidIpv6Address,            // "invalid IPv6 address"
  InvalidDomainCharacter,        // "invalid domain character"
  RelativeUrlWithoutBase,        // "relative URL without a base"
  RelativeUrlWithOpaqueBase,     // "relative URL with a cannot-be-a-base base"
  Overflow,                      // "URLs more than 4 GB are not supported"
};
std::string_view url_error_text(UrlError error);

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

// A URL's origin: a (scheme, host, port) tuple for http(s), ws(s) and ftp, opaque otherwise.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;                 // serialised host
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default

  // "scheme://host[:port]", or "null" for an opaque origin.
  std::string serialize() const;
  // Opaque origins are never the same as anything, not even themselves.
  bool same_origin(const Origin& other) const;
};

// The URL record of the Standard, after parsing.
struct Url {
  std::string scheme;                    // lower case, without ":"
  std::string username;                  // percent-encoded
  std::string password;                  // percent-encoded
  std::optional<std::string> host;       // serialised (IPv6 in brackets); absent = null host
  HostKind host_kind = HostKind::Empty;  // meaningful only when host is present
  std::optional<std::uint16_t> port;     // absent when not given or equal to the default
  std::vector<std::string> path;         // segments of a hierarchical path
  std::optional<std::string> opaque_path;  // set instead of path for "mailto:x", "data:..."
  std::optional<std::string> query;      // percent-encoded, without "?"
  std::optional<std::string> fragment;   // percent-encoded, without "#"

  bool is_special() const;
  bool has_credentials() const;
  std::string serialize(bool exclude_fragment = false) const;  // the href
  std::string serialize_path() const;
  Origin origin() const;
};

// Parses an absolute URL, or a URL relative to base.
std::expected<Url, UrlError> parse_url(std::string_view input);
std::expected<Url, UrlError> parse_url(std::string_view input, const Url& base);

// The default port of a special scheme ("http" -> 80), absent for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace orvix::base
