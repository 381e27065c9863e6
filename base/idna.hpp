// Domain names to their ASCII form, for the host parser.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace orvix::base {

// UTS 46 ToASCII of a UTF-8 domain: non-transitional, without STD3 rules. ASCII labels only
// change case, at any length; the others go through libidn2, which also refuses what IDNA2008
// refuses (symbols such as U+2603, a hyphen at either end, more than 63 bytes encoded). The
// domain must hold no NUL (the host parser refuses those before).
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain);

}  // namespace orvix::base
