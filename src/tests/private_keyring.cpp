#include "src/tests/private_keyring.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <cstdlib>

#include "platform/services/session_bus.hpp"

namespace orvix::testing {

namespace {

constexpr const char* kService = "org.freedesktop.secrets";

}  // namespace

// A monitor connection that counts the calls to the secret service.
struct PrivateKeyring::Monitor {
  GDBusConnection* bus = nullptr;
  guint filter = 0;
};

PrivateKeyring::PrivateKeyring() : monitor_(std::make_unique<Monitor>()) {
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
  daemon_ = start_secret_service(home_, bus_);
  // The daemon itself, not the shell that started it.
  service_pid_ = bus_.owner_pid(kService);
  if (!service_pid_) return;

  monitor_->bus = platform::open_bus(bus_.address().c_str());
  if (!monitor_->bus) return;
  // Runs on the connection's worker thread. A monitor must never answer what it sees.
  const auto filter = [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) -> GDBusMessage* {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    // Sent to the service's unique name, but by their interface calls to it alone.
    const char* interface = g_dbus_message_get_interface(message);
    if (interface && g_str_has_prefix(interface, "org.freedesktop.Secret.")) ++static_cast<PrivateKeyring*>(self)->calls_;
    g_object_unref(message);
    return nullptr;
  };
  monitor_->filter = g_dbus_connection_add_filter(monitor_->bus, filter, this, nullptr);
  const gchar* rules[] = {"type='method_call'", nullptr};
  GVariant* reply = g_dbus_connection_call_sync(monitor_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                -1, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

PrivateKeyring::~PrivateKeyring() {
  release();
  prompter_.reset();
  if (monitor_->bus) {
    g_dbus_connection_remove_filter(monitor_->bus, monitor_->filter);
    g_dbus_connection_close_sync(monitor_->bus, nullptr, nullptr);
    g_object_unref(monitor_->bus);
  }
}

bool PrivateKeyring::ready() const { return service_pid_ && monitor_->bus != nullptr; }

bool PrivateKeyring::lock() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  SecretCollection* collection =
      service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                 nullptr, &error)
              : nullptr;
  bool locked = false;
  if (collection) {
    GList* objects = g_list_append(nullptr, collection);
    locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) > 0;
    g_list_free(objects);
    g_object_unref(collection);
  }
  if (service) g_object_unref(service);
  g_clear_error(&error);
  return locked;
}

void PrivateKeyring::start_prompter() {
  Program::Options options;
  options.executable = "/usr/libexec/gcr-prompter";
  prompter_ = std::make_unique<Program>(home_, bus_, &display_, std::move(options));
  bus_.wait_for_owner("org.gnome.keyring.SystemPrompter");
}

void PrivateKeyring::end_prompter() { prompter_.reset(); }

bool PrivateKeyring::wait_for_prompt() {
  prompt_ = display_.wait_for_map();
  return prompt_.has_value();
}

void PrivateKeyring::answer_prompt() {
  if (!prompt_) return;
  display_.focus(*prompt_);
  display_.type(kKeyringPassword);
  display_.press("Return");
}

void PrivateKeyring::hold() {
  if (service_pid_) ::kill(*service_pid_, SIGSTOP);
}

void PrivateKeyring::release() {
  if (service_pid_) ::kill(*service_pid_, SIGCONT);
}

}  // namespace orvix::testing
