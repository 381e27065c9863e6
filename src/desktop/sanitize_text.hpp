// Cleaning of texts that go into desktop notifications.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvix::shell {

// The text without control characters (U+0000 to U+001F, U+007F to U+009F), cut after `max`
// kept characters. Ill-formed UTF-8 comes out as U+FFFD.
std::string sanitize_text(std::string_view text, std::size_t max);

}  // namespace orvix::shell
