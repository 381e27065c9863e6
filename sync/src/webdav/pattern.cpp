/*
 * Compiles each pattern once with PCRE2 and searches it through match data held per thread, so one
 * compiled pattern serves concurrent searches. search reports the whole match and group 1, keeping
 * an engine failure apart from no match; capture_text builds on it for group 1's text.
 */
#include "sync/src/webdav/pattern.hpp"

// pcre2.h needs the code unit width before it is included; 8 selects the UTF-8 functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace orvix::sync {
namespace {

// Two pairs cover every pattern here (the whole match and group 1); one per thread, since
// match data cannot be shared.
pcre2_match_data* thread_match_data() {
  struct Free {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
  };
  // Created on each thread's first call and freed when that thread ends.
  thread_local std::unique_ptr<pcre2_match_data, Free> data(pcre2_match_data_create(2, nullptr));
  return data.get();
}

}  // namespace

Pattern::Pattern(const std::string& source) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), PCRE2_UTF | PCRE2_UCP,
                             &error, &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    std::fprintf(stderr, "pattern %s does not compile at %zu: %s\n", source.c_str(), offset,
                 reinterpret_cast<const char*>(message));
    std::abort();
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter serves
  code_ = code;
}

Pattern::~Pattern() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

SearchResult Pattern::search(std::string_view text, std::size_t from) const {
  pcre2_match_data* data = thread_match_data();
  // PCRE2_NO_UTF_CHECK skips validation, which is why the text must already be valid UTF-8.
  const int found = pcre2_match(static_cast<pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(text.data()),
                                text.size(), from, PCRE2_NO_UTF_CHECK, data, nullptr);
  if (found == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (found < 0) {
    PCRE2_UCHAR message[256];
    if (pcre2_get_error_message(found, message, sizeof message) < 0) return std::unexpected("error " + std::to_string(found));
    return std::unexpected(std::string(reinterpret_cast<const char*>(message)));
  }
  // 0: the match data has too few pairs for the groups; never so here (two pairs, group 1 at most).
  if (found == 0) return std::unexpected(std::string("too many groups"));
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  PatternMatch match{{ovector[0], ovector[1]}, std::nullopt};
  // pcre2_match returns one more than the highest group set, so 1 means group 1 took no part.
  if (found > 1 && ovector[2] != PCRE2_UNSET) match.group1 = MatchSpan{ovector[2], ovector[3]};
  return match;
}

std::expected<std::string, std::string> capture_text(const Pattern& pattern, std::string_view text) {
  const auto match = pattern.search(text);
  if (!match) return std::unexpected(match.error());
  // No match and an unset group both give the empty text.
  if (!*match || !(*match)->group1) return std::string();
  const MatchSpan group = *(*match)->group1;
  // A span {4, 9} yields the five bytes from offset 4.
  return std::string(text.substr(group.begin, group.end - group.begin));
}

}  // namespace orvix::sync
