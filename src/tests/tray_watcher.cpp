/*
 * Runs a StatusNotifierWatcher owned by the test. The constructor starts a thread whose serve()
 * opens the session bus in a private main context, exports the watcher object, subscribes to
 * launcher-entry Update signals and claims two well-known names, then runs the loop until the
 * destructor asks it to quit. The bus callbacks and the caller's thread share the registered
 * items, the update count and the last update text under one mutex, and every change wakes waiters
 * through one condition variable. The query methods make blocking calls from the caller's thread
 * on the same connection.
 */
#include "src/tests/tray_watcher.hpp"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/services/session_bus.hpp"

namespace orvix::testing {

namespace {

// Introspection data for the exported object: two methods and three read-only properties, all
// served by on_call and on_property.
constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface></node>";

}  // namespace

// Shared by the serving thread and the caller's thread; the context and loop exist from
// construction, while the bus is set later on the serving thread.
struct TrayWatcher::State {
  // A private context, so the loop and every bus callback registered under it run on the serving
  // thread and not in the default context.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  // Assigned before the watcher name can be acquired, so once the constructor sees ready under the
  // mutex, later reads of it from the caller's thread are ordered after the write.
  GDBusConnection* bus = nullptr;
  std::thread thread;

  // Mutable so that the const accessors can lock it.
  mutable std::mutex mutex;
  // Notified when ready is set, when an item is added and when a launcher update arrives.
  std::condition_variable changed;
  bool ready = false;
  std::vector<Item> items;
  std::size_t updates = 0;
  std::string last_update;

  void serve();
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* name, GError**, gpointer data);
};

// serve() runs the loop even when no bus could be opened, so the destructor can always quit and
// join; in that case ready is never set and the constructor waits out its full minute.
void TrayWatcher::State::serve() {
  // GDBus calls handlers in the thread-default context that is current when they are registered,
  // so this must come before any registration, subscription or name request below.
  g_main_context_push_thread_default(context);
  bus = platform::open_session_bus();
  if (bus) {
    // Parsed only to hand its single interface to the registration, which takes its own reference;
    // the node is released right after.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // Static so that the table outlives the registration; with no set_property handler, property
    // writes are not served.
    static const GDBusInterfaceVTable vtable = {&State::on_call, &State::on_property, nullptr, {}};
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // Any sender and any object path: every Update signal on the bus is counted.
    g_dbus_connection_signal_subscribe(
        bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
          auto* self = static_cast<State*>(data);
          const gchar* app_uri = nullptr;
          // "&s" borrows the string from parameters, so app_uri stays valid until parameters is
          // released by GDBus after this callback.
          g_variant_get_child(parameters, 0, "&s", &app_uri);
          GVariant* properties = g_variant_get_child_value(parameters, 1);
          GVariant* count = g_variant_lookup_value(properties, "count", nullptr);
          GVariant* visible = g_variant_lookup_value(properties, "count-visible", nullptr);
          // A missing key is shown as "-". For example, count int64 3 and count-visible true give
          // "<uri> 3 true"; with no count-visible it gives "<uri> 3 -".
          gchar* count_text = count ? g_variant_print(count, FALSE) : g_strdup("-");
          gchar* visible_text = visible ? g_variant_print(visible, FALSE) : g_strdup("-");
          {
            std::lock_guard lock(self->mutex);
            ++self->updates;
            self->last_update = std::string(app_uri) + " " + count_text + " " + visible_text;
          }
          // Notified after the lock is released, so a waking waiter does not block on the mutex at
          // once.
          self->changed.notify_all();
          g_free(count_text);
          g_free(visible_text);
          // g_variant_lookup_value returns new references, released here only when a value was
          // found.
          if (count) g_variant_unref(count);
          if (visible) g_variant_unref(visible);
          g_variant_unref(properties);
        },
        this, nullptr);
    // The launcher library sends its updates only while a launcher owns this name.
    g_bus_own_name_on_connection(bus, "com.canonical.Unity", G_BUS_NAME_OWNER_FLAGS_NONE,
                                 nullptr, nullptr, nullptr, nullptr);
    // Ready is set only in the name-acquired handler; with no name-lost handler and no replace
    // flag, a name already held elsewhere leaves ready false.
    g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<State*>(data);
          {
            std::lock_guard lock(self->mutex);
            self->ready = true;
          }
          self->changed.notify_all();
        },
        nullptr, this, nullptr);
  }
  // Blocks until the destructor's quit runs in this context.
  g_main_loop_run(loop);
  // The connection is closed and released on the same thread that opened it, after the loop has
  // stopped dispatching its callbacks.
  if (bus) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_context_pop_thread_default(context);
}

// Both methods get an empty reply; only item registrations are recorded, and host registrations
// are acknowledged and dropped.
void TrayWatcher::State::on_call(GDBusConnection*, const gchar* sender, const gchar*,
                                 const gchar*, const gchar* method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<State*>(data);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const gchar* given = nullptr;
    // "(&s)" borrows the string from parameters, so it is copied into the Item before this handler
    // returns.
    g_variant_get(parameters, "(&s)", &given);
    // An item names its object path, or its bus name on the protocol's default path.
    Item item = given[0] == '/' ? Item{sender, given} : Item{given, "/StatusNotifierItem"};
    {
      std::lock_guard lock(self->mutex);
      // Appended without checking for duplicates; wait_for_item hands out only the first.
      self->items.push_back(std::move(item));
    }
    self->changed.notify_all();
  }
  // A null value sends an empty reply, which is what these methods declare.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Names other than the first two checks fall through to the item list, which is the only remaining
// declared property.
GVariant* TrayWatcher::State::on_property(GDBusConnection*, const gchar*, const gchar*,
                                          const gchar*, const gchar* name, GError**,
                                          gpointer data) {
  auto* self = static_cast<State*>(data);
  const std::string property = name;
  // Reported as true whether or not any host registered, since registered hosts are not kept.
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  std::lock_guard lock(self->mutex);
  for (const Item& item : self->items) {
    // Each item is shown as service followed by path, e.g. ":1.42/StatusNotifierItem".
    g_variant_builder_add(&items, "s", (item.service + item.path).c_str());
  }
  return g_variant_builder_end(&items);
}

// The thread gets a raw pointer; the destructor joins it before state_ is released, so the State
// outlives the thread.
TrayWatcher::TrayWatcher() : state_(std::make_unique<State>()) {
  state_->thread = std::thread([state = state_.get()] { state->serve(); });
  std::unique_lock lock(state_->mutex);
  // Returns after at most a minute whether or not the name was acquired; a timeout is not reported
  // to the caller.
  state_->changed.wait_for(lock, std::chrono::minutes(1), [&] { return state_->ready; });
}

// The loop's context belongs to the serving thread, so the quit is queued with
// g_main_context_invoke to run there; join comes before the unrefs, so nothing still uses the loop
// or context when they are released.
TrayWatcher::~TrayWatcher() {
  g_main_context_invoke(
      state_->context,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

// Returns a copy taken under the lock, so a registration arriving later does not change the
// result.
std::optional<TrayWatcher::Item> TrayWatcher::wait_for_item() {
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, std::chrono::minutes(1),
                                [&] { return !state_->items.empty(); })) {
    return std::nullopt;
  }
  return state_->items.front();
}

std::string TrayWatcher::property(const Item& item, const std::string& name) {
  // Blocks for up to 10 seconds; any error, a timeout or a reply not of type (v) yields null, and
  // the property then reads as empty.
  GVariant* reply = g_dbus_connection_call_sync(
      state_->bus, item.service.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (!reply) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text;
  // Only strings and object paths are converted, so the Menu object path can be read this way;
  // other value types give an empty string.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

// Reads the layout below the root (id 0) one level deep; an empty property list asks for every
// property. Each entry's id, label, enabled state and separator flag come from that reply.
std::vector<TrayMenuEntry> TrayWatcher::menu(const Item& item) {
  const std::string menu_path = property(item, "Menu");
  if (menu_path.empty()) return {};
  // A null-terminated empty array, as "^as" expects.
  const gchar* no_names[] = {nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      state_->bus, item.service.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, 1, no_names), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (!reply) return {};
  // Child 1 of (u(ia{sv}av)) is the root (ia{sv}av); its child 2 is the array of boxed child
  // layouts.
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  std::vector<TrayMenuEntry> entries;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child is a variant wrapping its own (ia{sv}av).
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* properties = g_variant_get_child_value(child, 1);
    TrayMenuEntry entry;
    g_variant_get_child(child, 0, "i", &entry.id);
    const gchar* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
    // When the enabled property is absent, the entry keeps its default of true.
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled;
    const gchar* type = nullptr;
    // True only when a type property exists and equals "separator" exactly.
    entry.separator = g_variant_lookup(properties, "type", "&s", &type) &&
                      std::string(type) == "separator";
    entries.push_back(std::move(entry));
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

// Reads the Menu path again, then sends a "clicked" event with an int32 0 payload and timestamp 0;
// true only when the call returned a reply.
bool TrayWatcher::click(const Item& item, int entry_id) {
  const std::string menu_path = property(item, "Menu");
  GVariant* reply = g_dbus_connection_call_sync(
      state_->bus, item.service.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", entry_id, "clicked", g_variant_new_int32(0), 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// Read under the mutex, since the signal handler increments it on the serving thread.
std::size_t TrayWatcher::launcher_updates() const {
  std::lock_guard lock(state_->mutex);
  return state_->updates;
}

std::string TrayWatcher::last_launcher_update() const {
  std::lock_guard lock(state_->mutex);
  return state_->last_update;
}

// The first entry whose label matches exactly; the comparison is case-sensitive.
std::optional<TrayMenuEntry> entry_labelled(const std::vector<TrayMenuEntry>& menu,
                                            const std::string& label) {
  for (const auto& entry : menu) {
    if (entry.label == label) return entry;
  }
  return std::nullopt;
}

}  // namespace orvix::testing
