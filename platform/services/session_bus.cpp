/*
 * Opens a private connection to the session bus: the bus address is looked up, then a new
 * connection is made to that address.
 */
#include "platform/services/session_bus.hpp"

namespace orvix::platform {

GDBusConnection* open_bus(const char* address) {
  // The message-bus flag makes the connection register with the bus as it opens; any failure gives
  // null.
  return g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

GDBusConnection* open_session_bus() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  GDBusConnection* connection = open_bus(address);
  g_free(address);
  return connection;
}

}  // namespace orvix::platform
