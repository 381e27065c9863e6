// Closing the main window hides it while close-to-tray is on.
#pragma once

#include "platform/webview/window.hpp"

namespace orvix::shell {

// The window-event handler of every window, on the GUI thread: a close request of "main"
// hides it instead, unless the user chose "Quit" or close-to-tray is off.
void on_main_window_event(platform::Window& window, platform::WindowEvent& event);

}  // namespace orvix::shell
