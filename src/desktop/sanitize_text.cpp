/*
 * Keeps the first `max` characters that are not control characters. Control characters are dropped
 * and do not count toward `max`.
 */
#include "src/desktop/sanitize_text.hpp"

#include "base/utf8.hpp"

namespace orvix::shell {

std::string sanitize_text(std::string_view text, std::size_t max) {
  std::string out;
  std::size_t kept = 0;
  for (const char32_t c : base::utf8_code_points(text)) {
    // Checked before each character, so a `max` of 0 gives an empty string.
    if (kept == max) break;
    if (base::is_control_character(c)) continue;
    base::append_utf8(out, c);
    ++kept;
  }
  return out;
}

}  // namespace orvix::shell
