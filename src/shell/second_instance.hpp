// What the running instance does when the program is started again.
#pragma once

#include <string>
#include <vector>

#include "platform/webview/application.hpp"

namespace orvix::shell {

// Called on the bus connection's thread with the later start's command line and working
// directory; the window changes are posted to the GUI thread.
void on_second_instance(platform::Application& app, std::vector<std::string> argv,
                        std::string cwd);

}  // namespace orvix::shell
