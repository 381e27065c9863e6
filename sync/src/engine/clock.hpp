// The wall clock as the sync records store it.
#pragma once

#include <cstdint>

namespace orvix::sync {

// The current UTC time in milliseconds since the Unix epoch.
std::int64_t now_ms();

}  // namespace orvix::sync
