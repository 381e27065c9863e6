// A running program in miniature for the notification tests: it sends one notification and
// says "sent"; its main context, like a busy GUI thread's, then runs nothing until its own
// connection to the bus has seen the bus go. Then that context runs what the bus's end set
// going there, and the program says "still running" and ends with 0: a connection that ends
// the program when the bus goes would have stopped it before.
#include <gio/gio.h>

#include <cstdio>

#include "platform/services/notifications.hpp"
#include "platform/services/session_bus.hpp"

int main() {
  using namespace orvix::platform;
  AsyncRuntime runtime({.workers = 1, .blocking = 1});
  Notifications notifications(runtime, "orvix-desktop");
  notifications.notify("Before the bus goes", std::nullopt);
  runtime.wait_idle();
  // Opened after the notification's connection, so that the bus's end reaches that first.
  GDBusConnection* watch = open_session_bus();
  if (!watch) return 2;
  std::printf("sent\n");
  std::fflush(stdout);
  while (!g_dbus_connection_is_closed(watch)) g_usleep(10'000);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  std::printf("still running\n");
  g_object_unref(watch);
  return 0;
}
