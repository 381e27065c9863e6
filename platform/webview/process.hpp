// This process's command line, and starting this executable again with it.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace orvix::platform {

// The arguments as the kernel holds them, the program first; empty when they cannot be read.
std::vector<std::string> read_command_line();
// Starts the running executable with these arguments, the environment and working folder of
// this process, and does not wait for it.
std::expected<void, std::string> start_again(const std::vector<std::string>& args);

}  // namespace orvix::platform
