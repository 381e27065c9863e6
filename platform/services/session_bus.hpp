// A connection of the caller's own to the D-Bus session bus (for the services' .cpp files).
#pragma once

#include <gio/gio.h>

namespace orvix::platform {

// Null when there is no session bus. Unlike the process's shared connection, it does not end
// the process when the bus goes away (a restart of the bus, say): it is only closed then.
GDBusConnection* open_session_bus();
// The same for the message bus at that D-Bus address; null when it cannot be reached.
GDBusConnection* open_bus(const char* address);

}  // namespace orvix::platform
