/*
 * Renders values as C++ source text: escaped string literals, brace lists of literals, and byte
 * initializers for the generated source.
 */
#include "config/generator/cpp_literals.hpp"

namespace orvix::config {

std::string cpp_string(std::string_view bytes) {
  std::string out = "\"";
  for (const unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      // Octal escapes end after three digits, so a following digit is never swallowed.
      out += '\\';
      // Each byte becomes three octal digits, high first, so a newline (0x0a) becomes \012.
      for (const int shift : {6, 3, 0}) out += static_cast<char>('0' + ((c >> shift) & 7));
    }
  }
  return out + "\"";
}

std::string cpp_strings(const std::vector<std::string>& texts) {
  std::string out = "{";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + cpp_string(texts[i]);
  return out + "}";
}

std::string cpp_bytes(std::span<const unsigned char> bytes) {
  std::string out = "{";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A line break comes before every twentieth byte, including the first, so 45 bytes make lines
    // of 20, 20 and 5, and empty input gives "{\n}".
    out += i % 20 == 0 ? "\n    " : " ";
    out += std::to_string(bytes[i]) + ",";
  }
  return out + "\n}";
}

}  // namespace orvix::config
