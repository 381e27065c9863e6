#include "platform/services/single_instance.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/utf8.hpp"
#include "platform/services/session_bus.hpp"

namespace orvix::platform {

namespace {

constexpr const char* interface_name = "org.SingleInstance.DBus";
constexpr const char* introspection_xml =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'>"
    "<arg type='as' name='argv' direction='in'/><arg type='s' name='cwd' direction='in'/>"
    "</method></interface></node>";

// RequestName's flag and answers.
constexpr guint32 do_not_queue = 4;
constexpr guint32 primary_owner = 1;
constexpr guint32 already_owner = 4;

// A D-Bus string carries only UTF-8 text; an argument that is not stays in its place as the
// empty text, which no scan of the command line takes for a link.
std::string bus_text(const std::string& text) { return base::is_valid_utf8(text) ? text : std::string(); }

std::string working_directory() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::string() : bus_text(cwd.string());
}

// Calls a method of the bus itself that answers one unsigned number.
std::optional<guint32> ask_bus(GDBusConnection* connection, const char* method, GVariant* parameters) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return std::nullopt;
  guint32 value = 0;
  g_variant_get(reply, "(u)", &value);
  g_variant_unref(reply);
  return value;
}

// The hand-over reaches deep links and the main window, so only our own user may use it.
bool sent_by_this_user(GDBusConnection* connection, const gchar* sender) {
  if (!sender) return false;
  auto uid = ask_bus(connection, "GetConnectionUnixUser", g_variant_new("(s)", sender));
  return uid && *uid == getuid();
}

}  // namespace

// A private connection to the session bus whose method calls are dispatched on a thread of
// its own, so that a hand-over never waits for the GUI thread.
struct SingleInstance::Bus {
  Bus(GDBusConnection* bus_connection, const Callback& handler)
      : connection(bus_connection), callback(handler) {}

  ~Bus() {
    give_up();
    if (thread.joinable()) thread.join();
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void give_up() {
    if (owns_name) ask_bus(connection, "ReleaseName", g_variant_new("(s)", name.c_str()));
    owns_name = false;
    stop_serving();
  }

  bool serve(const std::string& path) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&Bus::handle_call, nullptr, nullptr, {}};
    // Calls are dispatched in the context that is the thread default while registering.
    g_main_context_push_thread_default(context);
    registration = g_dbus_connection_register_object(connection, path.c_str(), node->interfaces[0],
                                                     &vtable, this, nullptr, nullptr);
    g_main_context_pop_thread_default(context);
    g_dbus_node_info_unref(node);
    if (registration == 0) return false;
    thread = std::thread([this] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
    return true;
  }

  // Takes no further calls. The loop ends once a call being handled has returned; that is not
  // waited for here, because its handler may be waiting for the thread that stops us.
  void stop_serving() {
    if (registration == 0) return;
    g_dbus_connection_unregister_object(connection, registration);
    registration = 0;
    // An idle source rather than g_main_loop_quit, which a loop not yet running would miss.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(quit, [](gpointer data) {
      g_main_loop_quit(static_cast<GMainLoop*>(data));
      return G_SOURCE_REMOVE;
    }, loop, nullptr);
    g_source_attach(quit, context);
    g_source_unref(quit);
  }

  static void handle_call(GDBusConnection* connection, const gchar* sender, const gchar*,
                          const gchar*, const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
    if (g_strcmp0(method, "ExecuteCallback") != 0 ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)"))) {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR,
                                                    G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
      return;
    }
    if (!sent_by_this_user(connection, sender)) {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR,
                                                    G_DBUS_ERROR_ACCESS_DENIED,
                                                    "the caller belongs to another user");
      return;
    }
    const gchar** strv = nullptr;
    const gchar* cwd = nullptr;
    g_variant_get(parameters, "(^a&s&s)", &strv, &cwd);
    std::vector<std::string> argv(strv, strv + g_strv_length(const_cast<gchar**>(strv)));
    g_free(strv);
    static_cast<Bus*>(data)->callback(std::move(argv), cwd);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* connection;
  const Callback& callback;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  guint registration = 0;
  std::thread thread;
  std::string name;
  bool owns_name = false;
};

SingleInstance::SingleInstance(std::string app_identifier, std::vector<std::string> argv,
                               Callback on_second_instance)
    : app_identifier_(std::move(app_identifier)),
      argv_(std::move(argv)),
      on_second_instance_(std::move(on_second_instance)) {}

SingleInstance::SingleInstance(std::string app_identifier, std::vector<std::string> argv,
                               AppCallback on_second_instance)
    : app_identifier_(std::move(app_identifier)),
      argv_(std::move(argv)),
      app_callback_(std::move(on_second_instance)) {}

SingleInstance::~SingleInstance() = default;

std::string SingleInstance::bus_name(std::string_view app_identifier) {
  return std::string(app_identifier) + ".SingleInstance";
}

std::string SingleInstance::object_path(std::string_view bus_name) {
  std::string path = "/";
  for (char c : bus_name) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

std::expected<void, std::string> SingleInstance::initialize(Application& app) {
  if (app_callback_) {
    on_second_instance_ = [&app, callback = app_callback_](std::vector<std::string> argv,
                                                           std::string cwd) {
      callback(app, std::move(argv), std::move(cwd));
    };
  }
  start();
  return {};
}

SingleInstance::Role SingleInstance::start() {
  GDBusConnection* connection = open_session_bus();
  if (!connection) return Role::Unguarded;

  auto bus = std::make_unique<Bus>(connection, on_second_instance_);
  bus->name = bus_name(app_identifier_);
  const auto path = object_path(bus->name);
  // Served before the name is asked for, so that a start right after us finds the method.
  if (!bus->serve(path)) return Role::Unguarded;
  const auto answer =
      ask_bus(connection, "RequestName", g_variant_new("(su)", bus->name.c_str(), do_not_queue));
  if (!answer) return Role::Unguarded;
  if (*answer == primary_owner || *answer == already_owner) {
    bus->owns_name = true;
    bus_ = std::move(bus);
    return Role::Owner;
  }
  bus->stop_serving();

  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& arg : argv_) g_variant_builder_add(&args, "s", bus_text(arg).c_str());
  // Its outcome does not matter: the owner is running either way.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, bus->name.c_str(), path.c_str(), interface_name, "ExecuteCallback",
      g_variant_new("(ass)", &args, working_directory().c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  bus.reset();
  std::exit(0);
}

void SingleInstance::release() {
  if (bus_) bus_->give_up();
}

}  // namespace orvix::platform
