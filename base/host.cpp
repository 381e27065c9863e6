/*
 * Works out the kind and serialised text of a URL's host. Bracketed input is read as IPv6 and
 * written back in its shortest form. Other input is either an opaque host, which is
 * percent-encoded, or a domain. A domain is percent-decoded and mapped to ASCII by
 * domain_to_ascii; if its last label is a number, it is read as IPv4 and rewritten in dotted
 * decimal. Each failure returns one UrlError value, and nothing is kept between calls.
 */
#include "base/host.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/ascii.hpp"
#include "base/idna.hpp"
#include "base/percent.hpp"
#include "base/utf8.hpp"

namespace orvix::base {
namespace {

using Ipv6Address = std::array<std::uint16_t, 8>;

bool is_forbidden_host_code_point(char c) {
  using namespace std::literals;
  // The sv literal keeps the leading NUL inside the view, so find reports a NUL byte as forbidden;
  // a plain char literal would end the text at it.
  static constexpr auto kForbidden = "\0\t\n\r #/:<>?@[\\]^|"sv;
  return kForbidden.find(c) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Stricter than the host set: C0 controls, DEL and '%' are refused in domains as well.
  return byte <= 0x1F || byte == 0x7F || c == '%' || is_forbidden_host_code_point(c);
}

bool has_any(std::string_view text, bool (*test)(char)) { return std::ranges::any_of(text, test); }

std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = text.find('.', start);
    // Always yields at least one part: "" gives one empty part, and "a." gives "a" and an empty
    // part. At npos, dot - start is huge, so substr takes the rest.
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One part of an IPv4 address in decimal, octal ("0" prefix) or hexadecimal ("0x"). Values are
// capped far above 2^32, which is all the range checks need.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  // A lone "0" stays decimal. "0x" with no digits after it reads as zero, since the loop then sees
  // nothing.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = hex_digit_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // The value is at most 2^40 before this step, so value * 16 stays far below 2^64 and cannot
    // wrap past the cap.
    value = std::min(value * radix + digit, kCap);
  }
  return value;
}

// Whether the last label is a number, which makes the whole host an IPv4 address or nothing.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  // A single trailing dot is ignored ("1.2.3.4." ends in "4"), and an empty host has no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // All digits counts even when the octal reading fails, as with "09": such a host is then refused
  // as IPv4 rather than taken as a domain.
  if (!last.empty() && std::ranges::all_of(last, is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view domain) {
  auto parts = split_on_dots(domain);
  // Only one trailing dot is dropped, so an empty part anywhere else fails parse_ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  // Every part but the last is one byte; the last fills the bytes that are left.
  if (std::any_of(numbers.begin(), numbers.end() - 1, [](std::uint64_t n) { return n > 255; })) {
    return std::nullopt;
  }
  // n parts leave 5 - n bytes for the last one. "192.168.1" has three parts, so the last must be
  // below 2^16, and the result is 192.168.0.1.
  if (numbers.back() >= std::uint64_t{1} << (8 * (5 - numbers.size()))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out.push_back('.');
  }
  return out;
}

// Reads the dotted IPv4 tail of an IPv6 address into two pieces.
bool parse_embedded_ipv4(std::string_view text, std::size_t& pos, Ipv6Address& address,
                         std::size_t& piece) {
  if (piece > 6) return false;
  for (int numbers_seen = 0; numbers_seen < 4; ++numbers_seen) {
    if (numbers_seen > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    if (pos >= text.size() || !is_ascii_digit(text[pos])) return false;
    int value = -1;
    for (; pos < text.size() && is_ascii_digit(text[pos]); ++pos) {
      // A digit after a leading 0 fails, so "01" is refused while "0" alone is fine.
      if (value == 0) return false;  // no leading zeros
      value = (value < 0 ? 0 : value * 10) + (text[pos] - '0');
      if (value > 255) return false;
    }
    // The first and third numbers become the high byte of a piece, and the second and fourth its
    // low byte.
    address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + value);
    if (numbers_seen == 1 || numbers_seen == 3) ++piece;
  }
  return pos == text.size();
}

std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t pos = 0;
  if (text.starts_with(':')) {
    if (!text.starts_with("::")) return std::nullopt;
    pos = 2;
    // Each "::" also advances piece, reserving at least one zero piece for the gap. compress marks
    // where the pieces written after it begin, so eight explicit pieces plus "::" fail at the
    // piece == 8 check.
    compress = ++piece;
  }
  while (pos < text.size()) {
    if (piece == 8) return std::nullopt;
    if (text[pos] == ':') {
      if (compress) return std::nullopt;
      ++pos;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    for (; length < 4 && pos < text.size() && hex_digit_value(text[pos]) >= 0; ++length, ++pos) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(text[pos]));
    }
    if (pos < text.size() && text[pos] == '.') {
      if (length == 0) return std::nullopt;
      pos -= length;
      if (!parse_embedded_ipv4(text, pos, address, piece)) return std::nullopt;
      break;
    }
    if (pos < text.size()) {
      if (text[pos] != ':') return std::nullopt;
      // A ':' that ends the text is refused. A second ':' is taken as "::" at the top of the next
      // turn.
      if (++pos == text.size()) return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Move the pieces after "::" to the end; the gap stays zero.
    for (std::size_t swaps = piece - *compress, last = 7; last != 0 && swaps > 0; --last, --swaps) {
      std::swap(address[last], address[*compress + swaps - 1]);
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// The first longest run of two or more zero pieces, which serialises as "::".
std::optional<std::size_t> compressed_run(const Ipv6Address& address) {
  std::optional<std::size_t> best;
  // Starting at 1 admits only runs of two or more, and the strict > keeps the first of equal runs:
  // [1,0,0,2,0,0,0,3] gives 4.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < address.size();) {
    std::size_t end = i;
    while (end < address.size() && address[end] == 0) ++end;
    if (end - i > best_length) {
      best = i;
      best_length = end - i;
    }
    i = end == i ? i + 1 : end;
  }
  return best;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto compress = compressed_run(address);
  std::string out = "[";
  bool skipping_zeros = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (skipping_zeros && address[i] == 0) continue;
    skipping_zeros = false;
    if (compress == i) {
      // The previous piece already wrote its ':', so one more makes "::". At index 0 both colons
      // come from here.
      out += i == 0 ? "::" : ":";
      skipping_zeros = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      // Leading zero digits are dropped, but the last digit always prints, so a zero piece becomes
      // "0".
      if (leading && digit == 0 && shift > 0) continue;
      leading = false;
      out.push_back(kHex[digit]);
    }
    if (i != 7) out.push_back(':');
  }
  return out + "]";
}

std::expected<Host, UrlError> parse_opaque_host(std::string_view input) {
  if (has_any(input, is_forbidden_host_code_point)) {
    return std::unexpected(UrlError::InvalidDomainCharacter);
  }
  // Unlike a domain, an opaque host is not decoded. It is percent-encoded with the C0 control set,
  // and an empty result makes the host Empty.
  Host host{HostKind::Opaque, percent_encode(input, EncodeSet::C0Control)};
  if (host.text.empty()) host.kind = HostKind::Empty;
  return host;
}

std::expected<Host, UrlError> parse_domain(std::string_view input) {
  // Percent escapes are decoded before any check, so "%2F" meets the forbidden test as "/". Bytes
  // that are not UTF-8 are replaced before the mapping.
  const std::string domain = replace_invalid_utf8(percent_decode(input));
  // Checked before the mapping as well: ASCII is never mapped away, so this refuses nothing
  // the mapping could save, and it keeps NUL away from the IDNA library.
  if (has_any(domain, is_forbidden_domain_code_point)) {
    return std::unexpected(UrlError::InvalidDomainCharacter);
  }
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(ascii.error());
  if (ascii->empty()) return std::unexpected(UrlError::IdnaError);
  // The mapping can produce forbidden characters, such as "/" from a full-width solidus.
  if (has_any(*ascii, is_forbidden_domain_code_point)) {
    return std::unexpected(UrlError::InvalidDomainCharacter);
  }
  if (!ends_in_a_number(*ascii)) return Host{HostKind::Domain, std::move(*ascii)};
  const auto ipv4 = parse_ipv4(*ascii);
  // Example: "example.1" ends in a number but is no IPv4 address, so it fails with
  // InvalidIpv4Address.
  if (!ipv4) return std::unexpected(UrlError::InvalidIpv4Address);
  return Host{HostKind::Ipv4, serialize_ipv4(*ipv4)};
}

}  // namespace

std::expected<Host, UrlError> parse_host(std::string_view input, bool is_opaque) {
  // A "[" sends the input to IPv6 whatever the scheme. A missing "]" or a bad address gives
  // InvalidIpv6Address.
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::unexpected(UrlError::InvalidIpv6Address);
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(UrlError::InvalidIpv6Address);
    return Host{HostKind::Ipv6, serialize_ipv6(*address)};
  }
  if (is_opaque) return parse_opaque_host(input);
  return parse_domain(input);
}

}  // namespace orvix::base
