#include "platform/services/notifications.hpp"

#include <gio/gio.h>

#include "base/utf8.hpp"
#include "platform/services/desktop_paths.hpp"
#include "platform/services/session_bus.hpp"

namespace orvix::platform {

Notifications::Notifications(AsyncRuntime& runtime, std::string app_name)
    : runtime_(runtime), app_name_(std::move(app_name)) {}

std::string Notifications::executable_name() {
  auto executable = current_executable();
  return executable ? executable->filename().string() : std::string();
}

void Notifications::notify(std::string summary, std::optional<std::string> body) {
  // The blocking pool: connecting to the bus may take a while. The request expects no reply,
  // so a hung notification service never holds a pool thread. A D-Bus string must be UTF-8,
  // or the whole request would be invalid. A connection of its own each time: the shared one
  // would end the program when the bus goes away, and stay closed after a restart of the bus.
  runtime_.post_blocking([app = base::replace_invalid_utf8(app_name_),
                          summary = base::replace_invalid_utf8(summary),
                          body = base::replace_invalid_utf8(body.value_or(""))] {
    GDBusConnection* bus = open_session_bus();
    if (!bus) return;
    GDBusMessage* request = g_dbus_message_new_method_call(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify");
    g_dbus_message_set_body(request, g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, app.c_str(),
                                                   summary.c_str(), body.c_str(), nullptr, nullptr, -1));
    g_dbus_message_set_flags(request, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    g_dbus_connection_send_message(bus, request, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    // Written to the socket before the task ends, so a notice sent just before exit still goes.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(request);
    g_object_unref(bus);
  });
}

}  // namespace orvix::platform
