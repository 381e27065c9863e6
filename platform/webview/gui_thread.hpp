// The one thread on which GTK, WebKit, JavaScriptCore and the tray's libraries may be called,
// and the check that a call is made there.
#pragma once

#include <source_location>

namespace orvix::platform {

// The calling thread becomes the GUI thread: the application builder calls it on the thread
// that starts the GUI toolkit.
void mark_gui_thread();

// Ends the process at once, naming the caller, when called off the GUI thread. A call of the
// toolkit from another thread corrupts its state and fails much later and elsewhere, in a
// trap of the script engine, say; this check makes it fail where it is made. It costs one
// compare of thread ids, so every build keeps it. Before a GUI thread is marked, no toolkit
// has started and every thread passes.
void assert_gui_thread(std::source_location where = std::source_location::current());

}  // namespace orvix::platform
