#include <gtest/gtest.h>

#include "sync/src/local/exclusions.hpp"

namespace orvix::sync {
namespace {

TEST(Exclusions, PatternsAgainstPaths) {
  struct Case {
    std::string pattern, path;
    bool excluded;
  } cases[] = {
      {"*.tmp", "a/b/c.tmp", true},
      {"*.tmp", "x.tmp", true},
      {"*.tmp", "x.tmp/inside/file", true},
      {"*.TMP", "c.tmp", false},
      {"node_modules", "node_modules", true},
      {"node_modules", "a/node_modules/b/c", true},
      {"/node_modules/", "a/node_modules", true},
      {" \tnode_modules\xE2\x80\x83", "node_modules/x", true},
      {"node_modules", "node_modules_old", false},
      {"build/cache", "build/cache", true},
      {"build/cache", "build/cache/x", true},
      {"build/cache", "src/build/cache", false},
      {"build/cache", "build", false},
      {"/build//cache/", "build/cache/x", true},
      {"*/cache", "a/cache/x", true},
      {"*/cache", "cache", false},
      {"*/cache", "a/b/cache", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "abbc", false},
      {"?", "\xC3\xA9", true},  // one character, two bytes
      {"*", "anything/at/all", true},
      {"***", "x", true},
      {"", "x", false},
      {"   ", "x", false},
      {"///", "x", false},
      {"*x", "*yx", true},
      {"a*b*c", "a-b-b-c", true},
      {"a*b*c", "a-b-b-", false},
      {"caf\xC3\xA9", "cafe\xCC\x81", false},  // no Unicode normalisation
  };
  for (const auto& c : cases) {
    const std::vector<std::string> patterns{c.pattern};
    EXPECT_EQ(is_excluded(c.path, patterns), c.excluded) << "'" << c.pattern << "' on '" << c.path << "'";
  }
}

TEST(Exclusions, TheFirstCoveringPatternDecidesAndNoneExcludesNothing) {
  EXPECT_TRUE(is_excluded("a/b.log", std::vector<std::string>{"", "x", "*.log"}));
  EXPECT_FALSE(is_excluded("a/b.log", std::vector<std::string>{}));
}

TEST(Exclusions, FiltersDropExcludedEntriesOnly) {
  LocalScan local{{"a", {"a", 0, 0, true}}, {"a/x.tmp", {"a/x.tmp", 1, 2, false}}, {"b", {"b", 3, 4, false}}};
  RemoteListing remote{{"a", {"a", "e1", 0, true}}, {"a/x.tmp", {"a/x.tmp", "e2", 1, false}}};
  const std::vector<std::string> patterns{"*.tmp"};
  retain_unexcluded_local(local, patterns);
  retain_unexcluded_remote(remote, patterns);
  EXPECT_EQ(local.size(), 2u);
  EXPECT_TRUE(local.contains("a") && local.contains("b"));
  EXPECT_EQ(local.at("b").mtime_ms, 4);
  EXPECT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote.at("a").etag, "e1");

  const auto before = local;
  retain_unexcluded_local(local, std::vector<std::string>{});
  EXPECT_EQ(local.size(), before.size());
}

TEST(Exclusions, CharactersAreUnicodeScalarValues) {
  EXPECT_EQ(to_char_vec("a\xC3\xA9\xF0\x9F\x98\x80"), (std::vector<char32_t>{U'a', U'\u00E9', U'\U0001F600'}));
  EXPECT_EQ(to_char_vec("\xFF"), std::vector<char32_t>{U'\uFFFD'});
}

}  // namespace
}  // namespace orvix::sync
