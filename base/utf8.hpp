// UTF-8 text checks shared by the URL parser and the command layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvix::base {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text without the Unicode White_Space code points at either end; a view into the argument.
std::string_view trim_white_space(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed part,
// the way a browser decodes bytes it is given as UTF-8.
std::string replace_invalid_utf8(std::string_view text);

// The Unicode scalar values of the text, each ill-formed part as one U+FFFD.
std::vector<char32_t> utf8_code_points(std::string_view text);

// C0, DEL and C1: the control characters, none of which shows as itself.
constexpr bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Appends one Unicode scalar value as UTF-8.
void append_utf8(std::string& out, char32_t value);

// The longest start of the text of at most `bytes` bytes that splits no character.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes);

}  // namespace orvix::base
