// The one canonical form of a server address: its origin.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvix::shell {

// Turns what the user typed (or the settings file holds) into "scheme://host[:port]", with
// https assumed when no "://" is given, or answers why it cannot. Pure; callable from any thread.
std::expected<std::string, std::string> normalize_server_url(std::string_view input);

}  // namespace orvix::shell
