/*
 * Decodes and checks UTF-8 with decode_at as the one decoder. Each scanner advances by the decoded
 * length: a valid sequence by its size, an ill-formed part by the bytes it covers. That yields one
 * U+FFFD per ill-formed part. trim_white_space decodes forward from the start and, through
 * trailing_white_space, backward from the end. append_utf8 encodes a value, and utf8_prefix cuts
 * only at a lead byte.
 */
#include "base/utf8.hpp"

#include <algorithm>

namespace orvix::base {
namespace {

// The defaults (invalid, length 1) are what decode_at returns for a byte that cannot start a
// sequence.
struct Decoded {
  char32_t value = 0;
  std::size_t length = 1;  // bytes taken; for an ill-formed part, the bytes it covers
  bool valid = false;
};

// Decodes the code point at text[pos]. Ill-formed input yields the maximal prefix of a valid
// sequence, so that each ill-formed part becomes exactly one replacement character.
Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;  // overlong
    if (lead == 0xED) upper = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;  // overlong
    if (lead == 0xF4) upper = 0x8F;  // past U+10FFFF
  } else {
    // Covers 0x80–0xC1 and 0xF5–0xFF, which never lead a sequence; only that one byte is consumed.
    return {};
  }
  // The narrowed range applies only to the first continuation byte and is then reset. For example,
  // E0 80 fails at k=1, so E0 alone becomes one part and 80 is decoded next as its own bad lead.
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end covers the bytes present: a final E2 82 returns length 2,
    // giving one replacement.
    if (pos + k >= text.size()) return {0, k, false};
    const auto byte = static_cast<unsigned char>(text[pos + k]);
    if (byte < lower || byte > upper) return {0, k, false};
    // E2 82 AC builds 0x2, then 0x82, then 0x20AC.
    value = (value << 6) | (byte & 0x3F);
    lower = 0x80;
    upper = 0xBF;
  }
  return {value, need + 1, true};
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
  }
}

// Length of the white-space code point that ends the text, or 0.
std::size_t trailing_white_space(std::string_view text) {
  // Steps back over continuation bytes to the last lead byte. Only a sequence that decodes exactly
  // to the end counts, so an ill-formed tail stops trimming.
  for (std::size_t length = 1; length <= std::min<std::size_t>(4, text.size()); ++length) {
    const std::size_t start = text.size() - length;
    if (is_continuation_byte(text[start])) continue;
    const Decoded d = decode_at(text, start);
    return d.valid && d.length == length && is_white_space(d.value) ? length : 0;
  }
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decode_at(text, 0);
    // Ill-formed bytes end trimming rather than being skipped.
    if (!d.valid || !is_white_space(d.value)) break;
    text.remove_prefix(d.length);
  }
  while (const std::size_t length = trailing_white_space(text)) text.remove_suffix(length);
  return text;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    if (d.valid) {
      out.append(text.substr(pos, d.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    pos += d.length;
  }
  return out;
}

std::vector<char32_t> utf8_code_points(std::string_view text) {
  std::vector<char32_t> out;
  // Each code point takes at least one byte, so the byte count bounds the result.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    out.push_back(d.valid ? d.value : 0xFFFD);
    pos += d.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    // U+1F600 gives F0 9F 98 80.
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && is_continuation_byte(text[end])) --end;
  return text.substr(0, end);
}

}  // namespace orvix::base
