// What a parse comes to, as one comparable text, for the tables of the URL tests.
#pragma once

#include <string>
#include <string_view>

#include "base/url.hpp"

namespace orvix::base::testing {

// The href of input parsed against base (none when base is empty), or "error: " and the reason.
inline std::string outcome(std::string_view input, std::string_view base = {}) {
  std::expected<Url, UrlError> url;
  if (base.empty()) {
    url = parse_url(input);
  } else {
    const auto base_url = parse_url(base);
    if (!base_url) return "bad base";
    url = parse_url(input, *base_url);
  }
  if (!url) return "error: " + std::string(url_error_text(url.error()));
  return url->serialize();
}

}  // namespace orvix::base::testing
