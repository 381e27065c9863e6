// A desktop service that the application builder registers and starts in order.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvix::platform {

class Application;
class Window;
struct WindowEvent;

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  // Once, while the application is built, in registration order. An error stops the build.
  virtual std::expected<void, std::string> initialize(Application& app) = 0;
  // Once, at an orderly end of the event loop (not when the process is cut short).
  virtual void on_exit(Application& /*app*/) {}
  // On the GUI thread when a window has been built, before it is first shown.
  virtual void on_window_created(Window& /*window*/) {}
  // On the GUI thread for every event of every window, before the window-event handler.
  virtual void on_window_event(Window& /*window*/, const WindowEvent& /*event*/) {}
};

}  // namespace orvix::platform
