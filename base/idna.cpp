/*
 * Converts a UTF-8 domain to its ASCII form for the host parser. An ASCII domain with no "xn--"
 * label is only lower-cased. Any other domain goes through ICU's UTS 46 ToASCII, using one lazily
 * opened converter shared by all callers, with errors about hyphens, empty labels and lengths
 * ignored.
 */
#include "base/idna.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <climits>

#include "base/ascii.hpp"

namespace orvix::base {
namespace {

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool has_ace_label(std::string_view domain) {
  for (std::size_t start = 0;;) {
    const auto dot = domain.find('.', start);
    const auto label = domain.substr(start, dot - start);
    // The "xn" prefix is matched in any case, so such a label never takes the lower-casing
    // shortcut.
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

// Non-transitional, Bidi and joiner checks on, STD3 rules off. The conversion holds no state,
// so one instance serves every thread.
const UIDNA* uts46() {
  // Opened once, on the first call. If opening fails the null pointer stays, and every later
  // conversion through ICU is an IdnaError.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return instance;
}

// ICU always checks hyphens and DNS lengths; neither check is asked for here.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                    UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                    UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

std::expected<std::string, UrlError> to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (!idna || domain.size() > INT32_MAX) return std::unexpected(UrlError::IdnaError);
  // The first guess is twice the input plus 16 bytes. On U_BUFFER_OVERFLOW_ERROR, ICU reports the
  // length it needs, the buffer is resized to it and the second attempt converts again. A second
  // overflow ends in IdnaError.
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(
        idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
        static_cast<int32_t>(std::min<std::size_t>(out.size(), INT32_MAX)), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    // Any error outside the ignored set refuses the domain, even when ICU produced output.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) break;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::unexpected(UrlError::IdnaError);
}

}  // namespace

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  // An ASCII domain without an A-label comes out of the full processing lower-cased only.
  if (is_ascii(domain) && !has_ace_label(domain)) {
    std::string out(domain);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
  }
  auto ascii = to_ascii(domain);
  if (ascii && ascii->empty()) return std::unexpected(UrlError::IdnaError);
  return ascii;
}

}  // namespace orvix::base
