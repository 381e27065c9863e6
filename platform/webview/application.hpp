// The application object: services, shared states, windows, the command bridge and the event
// loop on the GUI thread (the thread that builds and runs it).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/webview/command.hpp"
#include "platform/webview/generated_config.hpp"
#include "platform/services/service.hpp"
#include "platform/webview/state_store.hpp"
#include "platform/webview/window.hpp"

namespace orvix::platform {

// Called on the GUI thread for every call that the access table lets through; false when no
// command of that name is handled (the page then hears "Command {} not found").
using CommandHandler = std::function<bool(Application&, CommandCall&)>;
// Called once on the GUI thread before the event loop starts.
using SetupHook = std::function<std::expected<void, std::string>(Application&)>;

class Application {
 public:
  struct Impl;

  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the setup hook, then the event loop until it ends. At an orderly end every service
  // gets its exit notice in registration order; after a restart request the new process is
  // started then. The exit code, or "error encountered during setup hook: {}". On every way
  // out, and when the application goes unrun, the GUI queue is closed first: nobody waits for
  // the GUI thread any more while the services end.
  std::expected<int, std::string> run();

  // Runs the task on the GUI thread later; false when the event loop has ended.
  bool post(std::move_only_function<void()> task);
  // The same once the delay has passed; the wait takes nothing of the GUI thread's time.
  bool post_after(std::chrono::milliseconds delay, std::move_only_function<void()> task);
  // Runs the task on the GUI thread and waits for it (at once when called there); false when
  // it could not run because the event loop has ended.
  bool run_on_gui_thread(std::move_only_function<void()> task);
  bool is_gui_thread() const;

  // Asks the event loop to end with the code; false when it has ended already. Tasks posted
  // after the request do not run.
  bool exit(int code);
  // Ends the event loop, then, after the exit notices, starts this executable again with the
  // same arguments and makes run() return 0. From any thread: off the GUI thread it returns
  // once the loop has taken the request, and whatever the caller then posts (a page's reply,
  // say) never runs. Once the loop has ended, the new process is started all the same, after
  // the exit notices; however often it is asked, one new process starts.
  void restart();

  std::expected<Window, std::string> create_window(WindowConfig config);
  std::optional<Window> window(std::string_view label);

  // Delivers the event to the listeners of the pages in every window, or in one window.
  // From any thread; the pages hear it on the GUI thread.
  void emit(std::string_view event, const nlohmann::json& payload);
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);
  // For payloads whose keys keep the order they were added in.
  void emit_ordered_to(std::string_view label, std::string_view event,
                       const nlohmann::ordered_json& payload);

  template <class T, class... Args>
  bool manage(Args&&... args) {
    return states_->manage<T>(std::forward<Args>(args)...);
  }
  template <class T>
  T* state() const {
    return states_->get<T>();
  }
  // The first registered service of type T, or null.
  template <class T>
  T* service() const {
    for (const auto& s : services_) {
      if (auto* found = dynamic_cast<T*>(s.get())) return found;
    }
    return nullptr;
  }

  // The generated configuration the application was built with.
  const GeneratedConfig& config() const;
  // Where setup adds the runtime grants.
  AccessTable& access_table();
  // This process's arguments, the program first, as bytes (not necessarily UTF-8).
  const std::vector<std::string>& command_line() const;

 private:
  friend class ApplicationBuilder;
  friend class Window;
  Application(GeneratedConfig config, std::unique_ptr<StateStore> states,
              std::vector<std::unique_ptr<Service>> services);

  std::unique_ptr<Impl> impl_;
  std::unique_ptr<StateStore> states_;
  std::vector<std::unique_ptr<Service>> services_;
};

struct BuildError {
  enum class Kind { Toolkit, Other };
  Kind kind;
  std::string message;  // Toolkit: "Failed to initialize gtk backend!"
};

class ApplicationBuilder {
 public:
  ApplicationBuilder();
  ~ApplicationBuilder();

  // Services are initialised in this order when the application is built.
  ApplicationBuilder& service(std::unique_ptr<Service> service);
  template <class T, class... Args>
  ApplicationBuilder& manage(Args&&... args) {
    states_->manage<T>(std::forward<Args>(args)...);
    return *this;
  }
  ApplicationBuilder& on_command(CommandHandler handler);
  ApplicationBuilder& setup(SetupHook hook);
  ApplicationBuilder& on_window_event(WindowEventHandler handler);
  // The signal (SIGTERM, say) ends the event loop with code 0 as an exit request would, once
  // the window events already received are handled.
  ApplicationBuilder& exit_on_signal(int signal);

  // Starts the GUI toolkit on this thread, which becomes the GUI thread, then initialises the
  // services; the first failure ends the build.
  std::expected<std::unique_ptr<Application>, BuildError> build(GeneratedConfig config);

 private:
  std::unique_ptr<StateStore> states_;
  std::vector<std::unique_ptr<Service>> services_;
  CommandHandler on_command_;
  SetupHook setup_;
  WindowEventHandler on_window_event_;
  std::vector<int> exit_signals_;
};

}  // namespace orvix::platform
