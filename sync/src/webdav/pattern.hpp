// A compiled PCRE2 pattern (UTF and UCP, JIT where available) that many threads may search
// at once.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvix::sync {

struct MatchSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct PatternMatch {
  MatchSpan whole;
  std::optional<MatchSpan> group1;  // absent when the pattern has no group 1 or it took no part
};

// No match is no value; an error is a search the engine gave up (its match or depth limit,
// say), whose text is the engine's own. It is never to be read as "no match".
using SearchResult = std::expected<std::optional<PatternMatch>, std::string>;

class Pattern {
 public:
  // Sources are fixed texts of this program: one that does not compile is a bug and stops it.
  explicit Pattern(const std::string& source);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The first match at or after `from`; the text must be valid UTF-8.
  SearchResult search(std::string_view text, std::size_t from = 0) const;

 private:
  void* code_;  // pcre2_code_8*
};

// Group 1 of the first match, or the empty text when there is none; the error of a search
// the engine gave up.
std::expected<std::string, std::string> capture_text(const Pattern& pattern, std::string_view text);

}  // namespace orvix::sync
