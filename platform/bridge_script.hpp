// The page side of the command bridge (bridge_script.js), built into the program. It belongs
// first in the list of scripts injected into every page.
#pragma once

#include <string_view>

namespace orvix::platform {

std::string_view bridge_script();

}  // namespace orvix::platform
