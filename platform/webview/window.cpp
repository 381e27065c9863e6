/*
 * Each Window operation passes a lambda to with_window, which runs it on the GUI thread against
 * the record found by id and fails with "window … is gone" once that record is missing or being
 * destroyed. Results are written into locals captured by reference and returned only after
 * with_window succeeds. GTK works in logical pixels and callers in physical ones, so reads
 * multiply by the widget's scale factor and writes divide by it.
 */
#include "platform/webview/window.hpp"

#include <algorithm>

#include "platform/webview/app_impl.hpp"

namespace orvix::platform {
namespace {

// GTK speaks in logical pixels, the window's callers in physical ones.
int scale_of(const WindowRecord& record) {
  return gtk_widget_get_scale_factor(GTK_WIDGET(record.window));
}

// Before the window is first realized there is no GdkWindow, so the state is empty and minimized
// and fullscreen read as false.
GdkWindowState gdk_state(const WindowRecord& record) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(record.window));
  return gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
}

}  // namespace

// on_create accepts this id only if that window was built with the asking view as its related view
// and has not yet been handed to WebKit.
NewWindowAnswer NewWindowAnswer::create(const Window& window) {
  return {Kind::Create, window.id()};
}

Window::Window(Application& app, std::uint64_t id, std::string label)
    : app_(&app), id_(id), label_(std::move(label)) {}

std::expected<void, std::string> Window::show() const {
  return app_->impl_->with_window(id_, label_, [](WindowRecord& r) {
    gtk_widget_show(GTK_WIDGET(r.window));
  });
}

std::expected<void, std::string> Window::hide() const {
  return app_->impl_->with_window(id_, label_, [](WindowRecord& r) {
    gtk_widget_hide(GTK_WIDGET(r.window));
  });
}

std::expected<void, std::string> Window::unminimize() const {
  return app_->impl_->with_window(id_, label_, [](WindowRecord& r) {
    gtk_window_deiconify(r.window);
  });
}

std::expected<void, std::string> Window::set_focus() const {
  return app_->impl_->with_window(id_, label_, [](WindowRecord& r) {
    gtk_window_present(r.window);
  });
}

// Goes through delete-event, so a CloseRequested handler can keep the window open; destroy() skips
// that step.
std::expected<void, std::string> Window::close() const {
  return app_->impl_->with_window(id_, label_, [](WindowRecord& r) {
    gtk_window_close(r.window);
  });
}

std::expected<void, std::string> Window::destroy() const {
  return app_->impl_->with_window(id_, label_, [](WindowRecord& r) {
    gtk_widget_destroy(GTK_WIDGET(r.window));
  });
}

std::expected<void, std::string> Window::load(const WebViewUrl& url) const {
  // Stays a success unless the refusal below sets it, so it reports only that refusal.
  std::expected<void, std::string> loaded;
  auto found = app_->impl_->with_window(id_, label_, [&](WindowRecord& r) {
    if (url.kind == WebViewUrl::Kind::Local && !r.serves_local) {
      loaded = std::unexpected("window " + label_ + " does not show local pages");
      return;
    }
    load_url(r, url);
  });
  // A vanished window's error comes first, since the lambda never ran and loaded is still a
  // success.
  if (!found) return found;
  return loaded;
}

std::expected<WindowPlacement, std::string> Window::placement() const {
  WindowPlacement placement;
  auto read = app_->impl_->with_window(id_, label_, [&](WindowRecord& r) {
    const int scale = scale_of(r);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(r.window, &width, &height);
    gtk_window_get_position(r.window, &x, &y);
    const GdkWindowState state = gdk_state(r);
    // Logical values times scale, e.g. 800 x 600 at scale 2 is reported as 1600 x 1200.
    placement = {
        {static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)},
        {x * scale, y * scale},
        gtk_window_is_maximized(r.window) == TRUE,
        (state & GDK_WINDOW_STATE_ICONIFIED) != 0,
        gtk_window_get_decorated(r.window) == TRUE,
        (state & GDK_WINDOW_STATE_FULLSCREEN) != 0,
    };
  });
  if (!read) return std::unexpected(read.error());
  return placement;
}

std::expected<void, std::string> Window::set_inner_size(Size size) const {
  return app_->impl_->with_window(id_, label_, [size](WindowRecord& r) {
    // Within what an X11 window can be, whatever a saved file says.
    const auto scale = static_cast<std::uint32_t>(scale_of(r));
    // Integer division, then clamping: 3000 at scale 2 gives 1500; 1 at scale 2 gives 0, which is
    // raised to 1; anything above 32767 logical is capped.
    const auto side = [scale](std::uint32_t physical) {
      return static_cast<gint>(std::clamp(physical / scale, 1u, 32767u));
    };
    gtk_window_resize(r.window, side(size.width), side(size.height));
  });
}

std::expected<void, std::string> Window::set_outer_position(Position position) const {
  return app_->impl_->with_window(id_, label_, [position](WindowRecord& r) {
    const int scale = scale_of(r);
    // Integer division drops the remainder, e.g. 101 at scale 2 moves to logical 50.
    gtk_window_move(r.window, position.x / scale, position.y / scale);
  });
}

std::expected<void, std::string> Window::set_decorated(bool decorated) const {
  return app_->impl_->with_window(id_, label_, [decorated](WindowRecord& r) {
    gtk_window_set_decorated(r.window, decorated ? TRUE : FALSE);
  });
}

std::expected<void, std::string> Window::maximize() const {
  return app_->impl_->with_window(id_, label_, [](WindowRecord& r) {
    gtk_window_maximize(r.window);
  });
}

std::expected<void, std::string> Window::set_fullscreen(bool fullscreen) const {
  return app_->impl_->with_window(id_, label_, [fullscreen](WindowRecord& r) {
    if (fullscreen) {
      gtk_window_fullscreen(r.window);
    } else {
      gtk_window_unfullscreen(r.window);
    }
  });
}

std::expected<std::vector<Rect>, std::string> Window::monitors() const {
  std::vector<Rect> rects;
  auto read = app_->impl_->with_window(id_, label_, [&](WindowRecord& r) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(r.window));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area;
      gdk_monitor_get_geometry(monitor, &area);
      // Each monitor is scaled by its own factor, not the window's, so monitors with different
      // scales each report physical pixels.
      const int scale = gdk_monitor_get_scale_factor(monitor);
      rects.push_back({{area.x * scale, area.y * scale},
                       {static_cast<std::uint32_t>(area.width * scale),
                        static_cast<std::uint32_t>(area.height * scale)}});
    }
  });
  if (!read) return std::unexpected(read.error());
  return rects;
}

}  // namespace orvix::platform
