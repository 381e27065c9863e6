#include "platform/services/notifications.hpp"

#include <gio/gio.h>

#include <chrono>
#include <mutex>

#include "base/utf8.hpp"
#include "platform/services/desktop_paths.hpp"
#include "platform/services/session_bus.hpp"

namespace orvix::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
// Time enough for a service that the question starts; a hung one holds a pool thread no longer.
constexpr gint kCapabilitiesTimeoutMs = 5000;

// A body that a service renders as markup shows this as the text itself.
std::string escape_markup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Whether the service lists "body-markup" among its capabilities; nothing when it gave no
// answer (no one owns its name yet, a service started on demand is slow to come), so that a
// later notification asks again. A service that refuses the question renders no markup.
struct MarkupAnswer {
  std::optional<bool> markup;
  bool timed_out = false;
};

MarkupAnswer ask_body_markup(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, kObject, kService, "GetCapabilities",
                                                nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCapabilitiesTimeoutMs,
                                                nullptr, &error);
  if (!reply) {
    MarkupAnswer answer;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED)) {
      answer.markup = false;
    }
    answer.timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                       g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                       g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT);
    g_error_free(error);
    return answer;
  }
  GVariant* list = g_variant_get_child_value(reply, 0);
  const gchar** names = g_variant_get_strv(list, nullptr);
  bool markup = false;
  for (const gchar** name = names; *name; ++name) markup = markup || g_str_equal(*name, "body-markup");
  g_free(names);
  g_variant_unref(list);
  g_variant_unref(reply);
  return {markup, false};
}

}  // namespace

// Asked with the first notification rather than at start, so that a service started on
// demand starts only when it has something to show. One question at a time: the other
// notifications wait for its answer.
// After a question that timed out, the notifications of the next minute do not wait for
// another one.
struct Notifications::BodyMarkup {
  std::mutex mutex;
  std::optional<bool> known;
  std::optional<std::chrono::steady_clock::time_point> quiet_until;

  bool rendered_by(GDBusConnection* bus) {
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!known && (!quiet_until || now >= *quiet_until)) {
      const MarkupAnswer answer = ask_body_markup(bus);
      known = answer.markup;
      quiet_until = answer.timed_out ? std::optional(now + std::chrono::minutes(1)) : std::nullopt;
    }
    return known.value_or(false);
  }
};

Notifications::Notifications(AsyncRuntime& runtime, std::string app_name)
    : runtime_(runtime),
      app_name_(std::move(app_name)),
      body_markup_(std::make_shared<BodyMarkup>()) {}

std::string Notifications::executable_name() {
  auto executable = current_executable();
  return executable ? executable->filename().string() : std::string();
}

void Notifications::notify(std::string summary, std::optional<std::string> body) {
  // The blocking pool: connecting to the bus may take a while. The request expects no reply,
  // so a hung notification service holds a pool thread only for the one bounded question of
  // its capabilities. A D-Bus string must be UTF-8, or the whole request would be invalid. A
  // connection of its own each time: the shared one would end the program when the bus goes
  // away, and stay closed after a restart of the bus.
  runtime_.post_blocking([app = base::replace_invalid_utf8(app_name_),
                          summary = base::replace_invalid_utf8(summary),
                          body = base::replace_invalid_utf8(body.value_or("")),
                          markup = body_markup_] {
    GDBusConnection* bus = open_session_bus();
    if (!bus) return;
    // Page texts, a mail's subject say, are no markup of theirs: no link or image of a sender's.
    const std::string shown = markup->rendered_by(bus) ? escape_markup(body) : body;
    GDBusMessage* request = g_dbus_message_new_method_call(kService, kObject, kService, "Notify");
    g_dbus_message_set_body(request, g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, app.c_str(),
                                                   summary.c_str(), shown.c_str(), nullptr, nullptr, -1));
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
