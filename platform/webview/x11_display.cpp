// The X11 display under the windows. Another client may destroy a window of this program
// (xdotool windowclose), or the X server may close the program's connection (xkill): either
// ends the program in order, as a closed window does, instead of at once.
#include <mutex>
#include <optional>
#include <set>

#include "platform/tray/shared_library.hpp"
#include "platform/webview/app_impl.hpp"
#include "platform/webview/gui_thread.hpp"

#include <gdk/gdkx.h>
// Last: it names the client's resource range in the display, and defines min and max.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace orvix::platform {
namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
using IoErrorHandler = int (*)(Display*);
using IoErrorExitHandler = void (*)(Display*, void*);

// GDK's own handler, which ends the process: every other error still goes to it.
ErrorHandler gdk_error_handler = nullptr;

// The windows of this program that the X server no longer knows, until they leave the
// display: the server may hand a freed id out again, to a window made later.
std::mutex gone_mutex;
std::set<XID> gone_windows;

// The requests still on their way about a window that another client destroyed, or about
// its subwindows, fail. They did nothing; GTK closes the window once it hears that it is gone.
int on_error(Display* display, XErrorEvent* error) {
  const bool ours = (error->resourceid & ~display->resource_mask) == display->resource_base;
  if (ours && (error->error_code == BadWindow || error->error_code == BadDrawable)) {
    std::lock_guard lock(gone_mutex);
    gone_windows.insert(error->resourceid);
    return 0;
  }
  return gdk_error_handler ? gdk_error_handler(display, error) : 0;
}

// In place of GDK's, which ends the process: the exit handler below takes it from here.
int on_io_error(Display*) { return 0; }

// The connection is gone, and Xlib makes nothing of every later call on it.
void on_display_lost(Display*, void* data) {
  auto* app = static_cast<Application::Impl*>(data);
  if (app->gui->is_gui_thread()) return app->lose_display();
  app->gui->post([app] { app->lose_display(); });
}

std::optional<XID> x11_id(GtkWindow* window) {
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  if (!shown || !GDK_IS_X11_WINDOW(shown)) return std::nullopt;
  return gdk_x11_window_get_xid(shown);
}

}  // namespace

bool destroyed_from_outside(GtkWindow* window) {
  assert_gui_thread();
  const auto id = x11_id(window);
  if (!id) return false;
  std::lock_guard lock(gone_mutex);
  return gone_windows.contains(*id);
}

void forget_destroyed_from_outside(GtkWindow* window) {
  assert_gui_thread();
  const auto id = x11_id(window);
  if (!id) return;
  std::lock_guard lock(gone_mutex);
  gone_windows.erase(*id);
}

void Application::Impl::watch_display() {
  assert_gui_thread();
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  auto x11 = open_first_library({"libX11.so.6"});
  if (!x11) return;
  const auto set_error_handler =
      library_function<ErrorHandler (*)(ErrorHandler)>(*x11, "XSetErrorHandler");
  const auto set_io_error_handler =
      library_function<IoErrorHandler (*)(IoErrorHandler)>(*x11, "XSetIOErrorHandler");
  // An older libX11 ends the process after any I/O error handler: GDK's stays then.
  const auto set_io_error_exit_handler = library_function<void (*)(Display*, IoErrorExitHandler, void*)>(
      *x11, "XSetIOErrorExitHandler");
  if (set_error_handler) gdk_error_handler = set_error_handler(on_error);
  if (set_io_error_handler && set_io_error_exit_handler) {
    set_io_error_handler(on_io_error);
    set_io_error_exit_handler(gdk_x11_display_get_xdisplay(display), on_display_lost, this);
  }
}

void Application::Impl::lose_display() {
  assert_gui_thread();
  // The windows went with it: nothing may ask them for their state any more.
  for (auto& [id, record] : windows) record->destroying = true;
  request_exit(0);
}

}  // namespace orvix::platform
