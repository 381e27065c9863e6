// This process's command line, starting its program again with it, and ending it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orvix::platform {

// The arguments as the kernel holds them, the program first; empty when they cannot be read.
std::vector<std::string> read_command_line();
// Starts the program with these arguments (the first one, the name it was started under,
// included), the environment and working folder of this process, and does not wait for it.
std::expected<void, std::string> start_again(const std::filesystem::path& program,
                                             const std::vector<std::string>& args);

// Ends the process with the status once its output is flushed, without waiting for tasks and
// without destroying static objects: a worker that is never joined (the drive sync's) may
// still be in the middle of work that uses them.
[[noreturn]] void end_process(int code);

}  // namespace orvix::platform
