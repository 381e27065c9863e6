#include <gtest/gtest.h>

#include "src/desktop/sanitize_text.hpp"

namespace orvix::shell {
namespace {

TEST(SanitizeText, DropsControlCharactersAndCountsKeptCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {"a\ab\nc", 120, "abc"},
      {std::string(130, 'x'), 120, std::string(120, 'x')},
      {"abc", 0, ""},
      {"\x7f" "a\xc2\x85" "b\xc2\x9f", 10, "ab"},        // DEL and C1 controls
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},  // characters, not bytes
      {"\t a \t", 10, " a "},                            // nothing trimmed
      {std::string("a\0b", 3), 10, "ab"},
      {"\x1f\x1f\x1fz", 1, "z"},                         // dropped ones do not count
      {"a\xff", 10, "a\xef\xbf\xbd"},                    // ill-formed input stays text
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_text(c.text, c.max), c.expected) << c.text;
}

}  // namespace
}  // namespace orvix::shell
