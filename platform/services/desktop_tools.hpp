// Running the desktop's own command-line tools.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace orvix::platform {

// Starts the program, looked up on PATH, with exactly these arguments and no shell; it
// inherits this process's standard input, output and error and its environment. Waits for it
// to end; its exit status is not looked at. Fails with the operating system's text when it
// cannot be started or waited for.
std::expected<void, std::string> run_desktop_tool(const std::string& program,
                                                  const std::vector<std::string>& arguments);

}  // namespace orvix::platform
