/*
 * Percent-encodes bytes by the encode sets and decodes "%XX" back. Every set holds each byte below
 * 0x20 or above 0x7E, plus the printable bytes it adds to the sets it nests in. Encoding goes byte
 * by byte through append_percent_encoded; decoding keeps any "%" without two hex digits after it.
 */
#include "base/percent.hpp"

#include "base/ascii.hpp"

namespace orvix::base {
namespace {

// The printable ASCII bytes each set adds to the one it builds on.
bool in_set_beyond_c0(char c, EncodeSet set) {
  const auto has = [c](std::string_view bytes) { return bytes.find(c) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return has(" \"<>`");
    case EncodeSet::Query:
      return has(" \"#<>");
    case EncodeSet::SpecialQuery:
      // Each case adds its own bytes and recurses into the set it builds on, so Userinfo also
      // holds Path's and Query's bytes.
      return has("'") || in_set_beyond_c0(c, EncodeSet::Query);
    case EncodeSet::Path:
      return has("?^`{}") || in_set_beyond_c0(c, EncodeSet::Query);
    case EncodeSet::Userinfo:
      return has("/:;=@[\\]|") || in_set_beyond_c0(c, EncodeSet::Path);
    case EncodeSet::Component:
      return has("$%&+,") || in_set_beyond_c0(c, EncodeSet::Userinfo);
    case EncodeSet::FormUrlencoded:
      return has("!'()~") || in_set_beyond_c0(c, EncodeSet::Component);
  }
  return false;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  // Bytes outside printable ASCII are in every set, so the switch only ever sees 0x20 to 0x7E.
  return byte < 0x20 || byte > 0x7E || in_set_beyond_c0(static_cast<char>(byte), set);
}

void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_encode_set(byte, set)) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  out.push_back('%');
  // For 0xE9, 0xE9 >> 4 is 14, giving 'E', and 0xE9 & 0x0F is 9, so the output is "%E9".
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) append_percent_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" with fewer than two bytes after it, or with a non-hex digit in either place, gives low
    // -1 and is copied as it is: "%4g" stays "%4g".
    const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
    if (low < 0) {
      out.push_back(text[i]);
      continue;
    }
    // For "%2F", high 2 and low 15 give byte 47, '/'; the loop then skips both digits.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace orvix::base
