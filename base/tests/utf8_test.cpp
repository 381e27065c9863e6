/*
 * Table-driven tests of the UTF-8 helpers: validation, trimming of Unicode white space,
 * replacement of ill-formed bytes, conversion to code points and back, and cutting a byte prefix
 * at a character boundary. Each test walks a table of inputs and expected results and streams the
 * input with each failed expectation, so the row that broke shows in the output.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace orvix::base {
namespace {

// The rows sit on both sides of each limit a validator must enforce: the highest and lowest legal
// values, overlong forms, surrogates, values past the top, truncation and stray bytes.
TEST(Utf8, Validity) {
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // 2, 3 and 4 bytes
      {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
      {"\xED\x9F\xBF", true},                          // U+D7FF
      {"\xC0\xAF", false},                             // overlong "/"
      {"\xE0\x80\xAF", false},
      {"\xF0\x80\x80\xAF", false},
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xC3", false},              // cut short
      {"a\xE2\x82", false},
      {"\x80", false},              // lone continuation byte
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {" \t\n\v\f\r abc \r\n", "abc"},
      {"\xC2\xA0" "abc\xE3\x80\x80", "abc"},                      // U+00A0, U+3000
      {"\xE2\x80\x83" "a b\xE2\x80\xA8", "a b"},                  // U+2003, U+2028
      {"\xC2\x85x\xE2\x80\xAF", "x"},                             // U+0085, U+202F
      {"\xE2\x81\x9F" "x\xE1\x9A\x80\xE2\x80\xA9", "x"},          // U+205F, U+1680, U+2029
      {"\xE2\x80\x8A" "x\xE2\x80\x80", "x"},                      // ends of U+2000..U+200A
      {"\xE2\x80\x8B" "abc", "\xE2\x80\x8B" "abc"},               // U+200B is no white space
      {"\xEF\xBB\xBF" "abc", "\xEF\xBB\xBF" "abc"},               // nor is U+FEFF
      {"a\xC2\xA0", "a"},
      {"\xFF x \xA0", "\xFF x \xA0"},                             // ill-formed bytes stop it
      {"", ""},
      {" \xC2\xA0 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

// The expected counts show how far one replacement reaches: a sequence cut short becomes a single
// replacement, while the overlong row gives two and the surrogate row gives three, one for each
// byte.
TEST(Utf8, ReplacesEachIllFormedPartOnce) {
  const struct {
    std::string_view text;
    std::string_view replaced;
  } cases[] = {
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xE2\x82" "a", "\xEF\xBF\xBD" "a"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3\xBC", "\xC3\xBC"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_invalid_utf8(c.text), c.replaced) << c.text;
}

// The round trip holds only up to replacement: an ill-formed input's code points encode back to
// its replaced form, not to the input, so the second check compares against replace_invalid_utf8.
TEST(Utf8, CodePointsAndBackAgain) {
  const struct {
    std::string_view text;
    std::vector<char32_t> points;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {U'a', 0xE9, 0x20AC, 0x1F600}},
      {"\xE2\x82" "a\xFF", {0xFFFD, U'a', 0xFFFD}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_code_points(c.text), c.points) << c.text;
    std::string back;
    for (const char32_t p : c.points) append_utf8(back, p);
    EXPECT_EQ(back, replace_invalid_utf8(c.text));
  }
}

// A limit at or past the size returns the whole text, and a limit inside a multi-byte character
// drops that whole character, so the prefix can be shorter than the limit, even empty.
TEST(Utf8, APrefixEndsBeforeACharacterItWouldSplit) {
  const struct {
    std::string_view text;
    std::size_t bytes;
    std::string_view prefix;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a\xC3\xA9", 2, "a"},                              // in a 2-byte character
      {"a\xE2\x82\xAC" "b", 3, "a"},                       // in a 3-byte one
      {"a\xF0\x9F\x98\x80" "b", 4, "a"},                   // in a 4-byte one
      {"a\xF0\x9F\x98\x80" "b", 5, "a\xF0\x9F\x98\x80"},  // just after one
      {"\xC3\xA9\xC3\xA9", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.bytes), c.prefix) << c.text << " " << c.bytes;
}

}  // namespace
}  // namespace orvix::base
