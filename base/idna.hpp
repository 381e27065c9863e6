// Domain names to their ASCII form, for the host parser.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace orvix::base {

// UTS 46 ToASCII of a UTF-8 domain as URLs need it: non-transitional, Bidi and joiner rules
// checked across the whole domain, no STD3 rules, hyphens and DNS lengths not checked. An
// empty result is an error. The domain must hold no NUL (the host parser refuses those
// before).
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain);

}  // namespace orvix::base
