#include "platform/notifications.hpp"

#include <gio/gio.h>

#include "base/utf8.hpp"
#include "platform/desktop_paths.hpp"

namespace orvix::platform {

Notifications::Notifications(AsyncRuntime& runtime, std::string app_name)
    : runtime_(runtime), app_name_(std::move(app_name)) {}

std::string Notifications::executable_name() {
  auto executable = current_executable();
  return executable ? executable->filename().string() : std::string();
}

void Notifications::notify(std::string summary, std::optional<std::string> body) {
  // The blocking pool: connecting to the bus and the round trip may take a while, and nobody
  // waits for either. A D-Bus string must be UTF-8, or the whole request would be invalid.
  runtime_.post_blocking([app = base::replace_invalid_utf8(app_name_),
                          summary = base::replace_invalid_utf8(summary),
                          body = base::replace_invalid_utf8(body.value_or(""))] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, app.c_str(), summary.c_str(),
                      body.c_str(), nullptr, nullptr, -1),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_object_unref(bus);
  });
}

}  // namespace orvix::platform
