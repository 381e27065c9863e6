/*
 * Decodes UTF-8 one scalar value at a time through next_code_point, which the public functions use
 * to validate, repair, split or trim text; append_utf8 encodes the other way. Ill-formed input
 * comes back as a sentinel and is then rejected, replaced by U+FFFD or, when trimming, kept as a
 * non-space character.
 */
#include "sync/src/text/utf8_text.hpp"

namespace orvix::sync {
namespace {

// Lies above every Unicode scalar value, so no decoded character can equal it.
constexpr char32_t kIllFormed = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// Reads the scalar value at bytes[i] and advances i; an ill-formed sequence advances over
// its maximal subpart only, so the next valid character is never swallowed.
char32_t next_code_point(std::string_view bytes, std::size_t& i) {
  // The caller must ensure i < bytes.size(); a lead byte of 0x80 to 0xC1 or 0xF5 and above is
  // ill-formed after consuming only itself.
  const auto lead = static_cast<unsigned char>(bytes[i++]);
  if (lead < 0x80) return lead;
  int trailing = 0;
  char32_t value = 0;
  // The narrowed first trailing range rejects overlong forms (after E0 and F0), surrogates (after
  // ED) and values above U+10FFFF (after F4); later trailing bytes are back to 80 to BF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kIllFormed;
  }
  for (int k = 0; k < trailing; ++k) {
    if (i >= bytes.size()) return kIllFormed;
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // A bad trailing byte is left unconsumed: for E2 82 41 this returns ill-formed with i past 82,
    // and the next call reads 41 as 'A'.
    if (byte < low || byte > high) return kIllFormed;
    low = 0x80, high = 0xBF;
    value = (value << 6) | (byte & 0x3F);
    ++i;
  }
  return value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

// Expects a scalar value; for U+FFFD the third branch gives EF BF BD.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (next_code_point(bytes, i) == kIllFormed) return false;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    const char32_t c = next_code_point(bytes, i);
    // Each maximal ill-formed subpart becomes one three-byte U+FFFD, so C3 28 turns into EF BF BD
    // 28.
    if (c == kIllFormed) {
      append_utf8(out, kReplacement);
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

std::vector<char32_t> utf8_code_points(std::string_view bytes) {
  std::vector<char32_t> out;
  // Every code point takes at least one byte, so bytes.size() bounds the count.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const char32_t c = next_code_point(bytes, i);
    out.push_back(c == kIllFormed ? kReplacement : c);
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  // begin starts at the size as a sentinel for no non-space seen yet; end is the byte after the
  // last non-space character.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (!is_white_space(next_code_point(text, i))) {
      if (begin == text.size()) begin = start;
      end = i;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::string percent_decode(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' decodes only with two hex digits after it; otherwise, as in "%g1" or a trailing "%4",
    // it is copied as it is.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace orvix::sync
