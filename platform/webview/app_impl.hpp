// The application's GUI-thread state: the web context, the windows and the bridge.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/webview/application.hpp"
#include "platform/webview/bridge.hpp"
#include "platform/webview/gui_queue.hpp"

namespace orvix::platform {

struct WindowRecord {
  Application::Impl* app = nullptr;
  std::uint64_t id = 0;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool serves_local = false;
  // The window whose new-window request this one answers.
  std::optional<std::uint64_t> opener_id;
  bool awaiting_create = false;  // not yet handed to WebKit for that request
  bool show_when_ready = false;
  bool destroying = false;
  NewWindowHandler on_new_window;
  NavigationHandler on_navigation;
  DownloadHandler on_download;
  CommitHandler on_commit;
  LoadFailedHandler on_load_failed;
  NetworkBackHandler on_network_back;
  // The failed address whose error page the web view is loading, until it commits.
  std::string error_page;
  std::optional<Position> last_position;
  std::optional<Size> last_size;
  std::string token;  // the bridge token of the committed document
  // The committed top-level document is a local page of a window that serves them.
  bool local_document = false;
  // A local page the window is allowed to navigate to, until its request comes.
  std::string local_navigation;
};

// web_windows.cpp: the window's view loads the URL, a local page at its own address.
void load_url(WindowRecord& record, const WebViewUrl& url);

// x11_display.cpp: whether the X server has refused a request about the window because
// another client destroyed it.
bool destroyed_from_outside(GtkWindow* window);
// Drops what was heard about the window as it leaves the display: its id may come back later.
void forget_destroyed_from_outside(GtkWindow* window);

struct Application::Impl {
  Impl(Application& application, GeneratedConfig app_config);
  ~Impl();

  Application& app;
  GeneratedConfig config;
  std::shared_ptr<GuiQueue> gui = std::make_shared<GuiQueue>();
  std::filesystem::path program;  // what a restart starts
  std::vector<std::string> command_line;
  CommandHandler on_command;
  SetupHook setup;
  WindowEventHandler on_window_event;
  WebKitWebContext* context = nullptr;
  std::vector<guint> signal_sources;
  Bridge bridge{*this};
  std::map<std::uint64_t, std::unique_ptr<WindowRecord>> windows;
  std::uint64_t next_window_id = 1;
  std::uint32_t next_plain_popup = 0;
  bool running = false;
  bool quit_requested = false;
  bool finished = false;
  int exit_code = 0;
  // A restart may be asked for from any thread, also once the loop has ended.
  std::mutex restart_mutex;
  bool restart_requested = false;  // guarded by restart_mutex
  bool exit_notices_sent = false;  // guarded by restart_mutex; run() starts no process after

  // web_context.cpp
  std::expected<void, std::string> create_context();
  void serve_local_page(WebKitURISchemeRequest* request);
  void start_download(WebKitDownload* download);

  // web_windows.cpp
  std::expected<Window, std::string> build_window(WindowConfig config);
  // Runs the step on the window's record on the GUI thread, waiting for it off there; fails
  // once the window is gone.
  std::expected<void, std::string> with_window(std::uint64_t id, std::string_view label,
                                               std::move_only_function<void(WindowRecord&)> step);
  WindowRecord* find(std::uint64_t id);
  WindowRecord* find(std::string_view label);
  WindowRecord* find(WebKitWebView* view);
  // Hands the event to the services, then to the window-event handler; the event as the
  // handler left it.
  WindowEvent deliver(WindowRecord& record, WindowEvent event);
  void forget(WindowRecord& record);

  // x11_display.cpp, GUI thread: a display that goes ends the event loop in order.
  void watch_display();
  void lose_display();

  // application.cpp, GUI thread
  void request_exit(int code);
  // The loop is over: the queue lets every waiter go, before anything is torn down.
  void finish();
  // Gives termination signals back their default action.
  void stop_signal_handlers();
};

}  // namespace orvix::platform
