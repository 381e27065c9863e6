#include "platform/webview/application.hpp"

#include <glib-unix.h>

#include <cstdio>

#include "platform/services/desktop_paths.hpp"
#include "platform/webview/app_impl.hpp"
#include "platform/webview/gui_thread.hpp"
#include "platform/webview/process.hpp"

namespace orvix::platform {
namespace {

template <class Json>
std::string dump(const Json& payload) {
  return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The bridge delivers an event on the GUI thread; its payload goes there as JSON text.
std::move_only_function<void()> emit_task(Application::Impl* impl, std::optional<std::string> label,
                                          std::string_view event, std::string payload) {
  return [impl, label = std::move(label), event = std::string(event), payload = std::move(payload)] {
    impl->bridge.emit(label, event, payload);
  };
}

std::expected<void, std::string> set_default_icon(const WindowIcon& icon) {
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return std::unexpected("the default window icon does not hold " + std::to_string(icon.width) +
                           " x " + std::to_string(icon.height) + " RGBA pixels");
  }
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                static_cast<int>(icon.width),
                                                static_cast<int>(icon.height),
                                                static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  return {};
}

void start_new_process(const std::filesystem::path& program,
                       const std::vector<std::string>& command_line) {
  if (auto started = start_again(program, command_line); !started) {
    std::fprintf(stderr, "restart failed: %s\n", started.error().c_str());
  }
}

}  // namespace

Application::Impl::Impl(Application& application, GeneratedConfig app_config)
    : app(application),
      config(std::move(app_config)),
      // The file as it is named now, at start-up: the new process is named after it, and an
      // update that replaces the file meanwhile starts the new program. The kernel's own link
      // serves when the name cannot be read, though the process is then named "exe".
      program(current_executable().value_or("/proc/self/exe")),
      command_line(read_command_line()) {}

Application::Impl::~Impl() {
  assert_gui_thread();
  // Quietly: no window events while the application itself goes.
  for (auto& [id, record] : windows) {
    bridge.detach(webkit_web_view_get_user_content_manager(record->view));
    g_signal_handlers_disconnect_by_data(record->view, record.get());
    g_signal_handlers_disconnect_by_data(record->window, record.get());
    // The monitor is the process's and outlives the application.
    if (record->on_network_back) g_signal_handlers_disconnect_by_data(g_network_monitor_get_default(), record.get());
    gtk_widget_destroy(GTK_WIDGET(record->window));
  }
  windows.clear();
  stop_signal_handlers();
  if (context) g_object_unref(context);
}

void Application::Impl::stop_signal_handlers() {
  for (guint source : signal_sources) g_source_remove(source);
  signal_sources.clear();
}

void Application::Impl::request_exit(int code) {
  assert_gui_thread();
  if (finished) return;
  exit_code = code;
  quit_requested = true;
  gui->stop();
  if (running) gtk_main_quit();
}

void Application::Impl::finish() {
  finished = true;
  // A hand-over may be waiting for this thread; the services' teardown waits for it.
  gui->close();
}

Application::Application(GeneratedConfig config, std::unique_ptr<StateStore> states,
                         std::vector<std::unique_ptr<Service>> services)
    : impl_(std::make_unique<Impl>(*this, std::move(config))),
      states_(std::move(states)),
      services_(std::move(services)) {}

Application::~Application() { impl_->finish(); }

std::expected<int, std::string> Application::run() {
  if (!is_gui_thread()) return std::unexpected("the application runs on the thread that built it");
  if (impl_->setup) {
    if (auto done = impl_->setup(*this); !done) {
      impl_->finish();
      impl_->stop_signal_handlers();
      return std::unexpected("error encountered during setup hook: " + done.error());
    }
  }
  if (!impl_->quit_requested) {
    impl_->running = true;
    gtk_main();
    impl_->running = false;
  }
  impl_->finish();
  // The exit notices come before a restart, so that the single-instance name is free then.
  for (auto& service : services_) service->on_exit(*this);
  // With no loop left to hear it, a termination request ends the process again, also while
  // the caller still waits for work of its own to wind down.
  impl_->stop_signal_handlers();
  bool restart = false;
  {
    std::lock_guard lock(impl_->restart_mutex);
    impl_->exit_notices_sent = true;
    restart = impl_->restart_requested;
  }
  if (!restart) return impl_->exit_code;
  start_new_process(impl_->program, impl_->command_line);
  return 0;
}

bool Application::post(std::move_only_function<void()> task) {
  return impl_->gui->post(std::move(task));
}

bool Application::post_after(std::chrono::milliseconds delay, std::move_only_function<void()> task) {
  return impl_->gui->post_after(delay, std::move(task));
}

bool Application::run_on_gui_thread(std::move_only_function<void()> task) {
  return impl_->gui->run_and_wait(std::move(task));
}

bool Application::is_gui_thread() const { return impl_->gui->is_gui_thread(); }

bool Application::exit(int code) {
  if (is_gui_thread()) {
    if (impl_->finished) return false;
    impl_->request_exit(code);
    return true;
  }
  return post([impl = impl_.get(), code] { impl->request_exit(code); });
}

void Application::restart() {
  auto request = [impl = impl_.get()] {
    {
      std::lock_guard lock(impl->restart_mutex);
      impl->restart_requested = true;
    }
    impl->request_exit(0);
  };
  if (is_gui_thread() && !impl_->finished) return request();
  // Waits until the loop has taken it, so that the caller's later replies go nowhere.
  if (!is_gui_thread() && run_on_gui_thread(std::move(request))) return;
  // No loop to take it: run() starts the new process after the exit notices, or, once they
  // have been sent, this thread does; one restart only either way.
  {
    std::lock_guard lock(impl_->restart_mutex);
    if (impl_->restart_requested) return;
    impl_->restart_requested = true;
    if (!impl_->exit_notices_sent) return;
  }
  start_new_process(impl_->program, impl_->command_line);
}

std::expected<Window, std::string> Application::create_window(WindowConfig config) {
  std::expected<Window, std::string> window = std::unexpected("the event loop has ended");
  run_on_gui_thread([&] { window = impl_->build_window(std::move(config)); });
  return window;
}

std::optional<Window> Application::window(std::string_view label) {
  std::optional<Window> window;
  run_on_gui_thread([&] {
    if (const WindowRecord* record = impl_->find(label)) window.emplace(*this, record->id, record->label);
  });
  return window;
}

void Application::emit(std::string_view event, const nlohmann::json& payload) {
  post(emit_task(impl_.get(), std::nullopt, event, dump(payload)));
}

void Application::emit_to(std::string_view label, std::string_view event,
                          const nlohmann::json& payload) {
  post(emit_task(impl_.get(), std::string(label), event, dump(payload)));
}

void Application::emit_ordered_to(std::string_view label, std::string_view event,
                                  const nlohmann::ordered_json& payload) {
  post(emit_task(impl_.get(), std::string(label), event, dump(payload)));
}

const GeneratedConfig& Application::config() const { return impl_->config; }

AccessTable& Application::access_table() { return *impl_->config.access; }

const std::vector<std::string>& Application::command_line() const { return impl_->command_line; }

ApplicationBuilder::ApplicationBuilder() : states_(std::make_unique<StateStore>()) {}

ApplicationBuilder::~ApplicationBuilder() = default;

ApplicationBuilder& ApplicationBuilder::service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

ApplicationBuilder& ApplicationBuilder::on_command(CommandHandler handler) {
  on_command_ = std::move(handler);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::on_window_event(WindowEventHandler handler) {
  on_window_event_ = std::move(handler);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::exit_on_signal(int signal) {
  exit_signals_.push_back(signal);
  return *this;
}

std::expected<std::unique_ptr<Application>, BuildError> ApplicationBuilder::build(
    GeneratedConfig config) {
  const auto failed = [](std::string message) {
    return std::unexpected(BuildError{BuildError::Kind::Other, std::move(message)});
  };
  if (!config.access) return failed("the configuration has no access table");
  mark_gui_thread();
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(
        BuildError{BuildError::Kind::Toolkit, "Failed to initialize gtk backend!"});
  }
  if (auto set = set_default_icon(config.default_icon); !set) return failed(set.error());
  std::unique_ptr<Application> app(
      new Application(std::move(config), std::move(states_), std::move(services_)));
  Application::Impl& impl = *app->impl_;
  impl.watch_display();
  impl.on_command = std::move(on_command_);
  impl.setup = std::move(setup_);
  impl.on_window_event = std::move(on_window_event_);
  for (int signal : exit_signals_) {
    // At the queue's priority, so that a steady stream of posted tasks cannot hold it back.
    impl.signal_sources.push_back(g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, signal,
        [](gpointer data) -> gboolean {
          assert_gui_thread();
          // The window events already received come first, as they would at a lower priority.
          while (GdkEvent* event = gdk_event_get()) {
            gtk_main_do_event(event);
            gdk_event_free(event);
          }
          static_cast<Application::Impl*>(data)->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        &impl, nullptr));
  }
  // The single-instance service first: a later start hands over and ends before anything of
  // WebKit exists (its network process would open the running instance's cookie store).
  for (auto& service : app->services_) {
    if (auto ready = service->initialize(*app); !ready) return failed(ready.error());
  }
  if (auto made = impl.create_context(); !made) return failed(made.error());
  return app;
}

}  // namespace orvix::platform
