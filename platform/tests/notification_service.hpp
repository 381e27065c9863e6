// A notification service of the tests' own on a session bus, which records every Notify
// request it receives.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/services/session_bus.hpp"

namespace orvix::testing {

// Owns "org.freedesktop.Notifications" (queued behind any other owner until it is ours),
// records every Notify call and answers GetCapabilities with the capabilities it is given.
// Everything runs in this thread's default main context.
class TestNotificationService {
 public:
  // On the session bus, or on the bus of that address.
  explicit TestNotificationService(const std::string& bus_address = "",
                                   std::vector<std::string> capabilities = {"body"})
      : capabilities_(std::move(capabilities)) {
    connection_ = bus_address.empty() ? platform::open_session_bus()
                                      : platform::open_bus(bus_address.c_str());
    EXPECT_NE(connection_, nullptr) << "run inside scripts/rig/run-in-rig";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {&TestNotificationService::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    g_bus_own_name_on_connection(
        connection_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<TestNotificationService*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
    while (!owned_) g_main_context_iteration(nullptr, TRUE);
  }
  ~TestNotificationService() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  // The calls' parameters as GVariant text so far, for a service whose context another loop
  // (the GUI thread's) runs.
  const std::vector<std::string>& calls() const { return calls_; }
  // The calls' parameters as GVariant text, once `count` calls have arrived.
  std::vector<std::string> wait_for(std::size_t count) {
    while (calls_.size() < count) g_main_context_iteration(nullptr, TRUE);
    return calls_;
  }
  // Notify calls whose sender waits for the answer, holding a pool thread while the service
  // is slow.
  int awaiting_reply() const { return awaiting_reply_; }
  int capability_questions() const { return capability_questions_; }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<TestNotificationService*>(data);
    if (g_str_equal(method, "GetCapabilities")) {
      ++self->capability_questions_;
      std::vector<const gchar*> names;
      for (const auto& name : self->capabilities_) names.push_back(name.c_str());
      names.push_back(nullptr);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", names.data()));
      return;
    }
    gchar* text = g_variant_print(parameters, TRUE);
    self->calls_.emplace_back(text);
    g_free(text);
    const auto flags = g_dbus_message_get_flags(g_dbus_method_invocation_get_message(invocation));
    if (!(flags & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) ++self->awaiting_reply_;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
  }

  const std::vector<std::string> capabilities_;
  GDBusConnection* connection_ = nullptr;
  bool owned_ = false;
  std::vector<std::string> calls_;
  int awaiting_reply_ = 0;
  int capability_questions_ = 0;
};

}  // namespace orvix::testing
