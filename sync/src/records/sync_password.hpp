// The drive sync's account password in the desktop's secret service: one item per server and
// account, found by its attributes. Error texts are the service's and never hold the password.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sync/src/records/sync_config.hpp"

namespace orvix::sync {

// Replaces the account's item, or creates it.
std::expected<void, std::string> store_sync_password(std::string_view server_url, std::string_view email,
                                                     const Password& password);

// The account's password; absent when there is no item or the service cannot be reached.
std::optional<Password> lookup_sync_password(std::string_view server_url, std::string_view email);

// Removes the account's item; a missing item is success.
std::expected<void, std::string> forget_sync_password(std::string_view server_url, std::string_view email);

}  // namespace orvix::sync
