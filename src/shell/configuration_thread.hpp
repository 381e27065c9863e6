// Builds the generated configuration on a thread of its own with an 8 MiB stack.
#pragma once

#include <expected>

#include "platform/webview/asset_table.hpp"
#include "platform/webview/generated_config.hpp"

namespace orvix::shell {

// Waits for the thread. When the thread cannot start or the configuration fails on it, the
// reason is on standard error and the error is the exit status to end with.
std::expected<platform::GeneratedConfig, int> build_configuration(platform::AssetTable assets);

}  // namespace orvix::shell
