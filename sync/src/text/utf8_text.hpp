// UTF-8 reading for texts that come from outside (server answers, file names): invalid
// sequences become U+FFFD instead of failing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvix::sync {

// The text with every ill-formed sequence (its maximal subpart) replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);
// The Unicode scalar values of the text, ill-formed sequences as U+FFFD.
std::vector<char32_t> utf8_code_points(std::string_view bytes);
// Appends one Unicode scalar value as UTF-8.
void append_utf8(std::string& out, char32_t c);
bool is_valid_utf8(std::string_view bytes);
// The text without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text);
// Every "%XX" with two hex digits becomes that byte; anything else stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace orvix::sync
