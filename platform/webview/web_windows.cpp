// Windows with one web view each: building them, their GTK and WebKit signals, and the
// operations on them.
#include <algorithm>
#include <cstdio>

#include "platform/webview/local_origin.hpp"
#include "platform/webview/app_impl.hpp"
#include "platform/webview/gui_thread.hpp"

namespace orvix::platform {
namespace {

// A related view runs its opener's scripts, whatever it is given. So a window's initialisation
// script asks first, synchronously, whether the document is one of that window's; every view
// answers the question itself and shows no dialog for it.
constexpr std::string_view kOwnScriptQuestion =
    "Orvix Desktop: does this window run its own initialisation script?";

std::string own_window_only(std::string_view script) {
  return "if (window.prompt(" + nlohmann::json(kOwnScriptQuestion).dump() + ") === \"yes\") {\n" +
         std::string(script) + "\n}\n";
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);

void add_script(WebKitUserContentManager* content, std::string_view source) {
  const std::string text(source);
  WebKitUserScript* script =
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

std::string request_uri(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

WindowRecord* record_of(gpointer data) { return static_cast<WindowRecord*>(data); }

// A local page is shown only as a window's own top-level document: a web page that the
// window went on to may not frame one.
bool frames_local_page(const WindowRecord& record, WebKitResponsePolicyDecision* decision) {
  if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(decision));
  return uri && is_local_address(uri) && !record.local_document;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  assert_gui_thread();
  WindowRecord* record = record_of(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (!frames_local_page(*record, WEBKIT_RESPONSE_POLICY_DECISION(decision))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // New-window decisions go on to "create", where the new-window rule runs once for links
  // and window.open() alike.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  const std::string uri = request_uri(webkit_navigation_policy_decision_get_navigation_action(navigation));
  const bool to_local_page = record->serves_local && is_local_address(uri);
  Application::Impl* app = record->app;
  const std::uint64_t id = record->id;
  const NavigationHandler rule = record->on_navigation;
  const bool allowed = !rule || rule(uri);
  // The local origin serves the request this navigation is about to make. The rule may have
  // closed the window.
  if (WindowRecord* still = app->find(id); still && allowed && to_local_page) {
    still->local_navigation = uri;
  }
  if (!rule) return FALSE;
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  assert_gui_thread();
  WindowRecord* opener = record_of(data);
  Application::Impl* app = opener->app;
  const std::uint64_t opener_id = opener->id;
  const NewWindowHandler rule = opener->on_new_window;
  const NewWindowAnswer answer = rule({request_uri(action), RelatedView{opener_id}});

  std::optional<std::uint64_t> made = answer.window_id;
  if (answer.kind == NewWindowAnswer::Kind::Deny) return nullptr;
  if (answer.kind == NewWindowAnswer::Kind::Allow) {
    WindowConfig plain;
    plain.label = "popup-default-" + std::to_string(app->next_plain_popup++);
    plain.related = RelatedView{opener_id};
    auto window = app->build_window(std::move(plain));
    if (!window) {
      std::fprintf(stderr, "could not open a window for %s: %s\n", request_uri(action).c_str(),
                   window.error().c_str());
      return nullptr;
    }
    made = window->id();
  }
  // WebKit aborts on a view that is not related to the one that asked.
  WindowRecord* popup = made ? app->find(*made) : nullptr;
  if (!popup || popup->opener_id != opener_id || !popup->awaiting_create) {
    std::fprintf(stderr, "new window for %s is not related to the page that asked\n",
                 request_uri(action).c_str());
    return nullptr;
  }
  popup->awaiting_create = false;
  return GTK_WIDGET(popup->view);
}

// WebKit reports the page's requested geometry filled up with stand-ins: the opener's own
// size when the page named none, or its floor of 100 x 100 when it knew none. Only what
// differs from them counts as asked for.
void apply_requested_geometry(WindowRecord& popup, const WindowRecord* opener) {
  GdkRectangle asked;
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(popup.view),
                                        &asked);
  const bool stand_in_size =
      (asked.width <= 100 && asked.height <= 100) ||
      (opener && asked.width == gtk_widget_get_allocated_width(GTK_WIDGET(opener->view)) &&
       asked.height == gtk_widget_get_allocated_height(GTK_WIDGET(opener->view)));
  if (!stand_in_size) gtk_window_resize(popup.window, asked.width, asked.height);
  if (asked.x != 0 || asked.y != 0) gtk_window_move(popup.window, asked.x, asked.y);
}

void on_ready_to_show(WebKitWebView*, gpointer data) {
  assert_gui_thread();
  WindowRecord* popup = record_of(data);
  if (!popup->show_when_ready) return;
  popup->show_when_ready = false;
  apply_requested_geometry(*popup,
                           popup->opener_id ? popup->app->find(*popup->opener_id) : nullptr);
  gtk_widget_show(GTK_WIDGET(popup->window));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  assert_gui_thread();
  if (event != WEBKIT_LOAD_COMMITTED) return;
  WindowRecord* record = record_of(data);
  const char* uri = webkit_web_view_get_uri(view);
  record->local_document = record->serves_local && uri && is_local_address(uri);
  record->local_navigation.clear();
  record->app->bridge.on_commit(*record);
  const bool error_page = !record->error_page.empty() && uri && record->error_page == uri;
  record->error_page.clear();
  if (record->on_commit && !error_page) {
    // Last: the handler may close the window.
    const CommitHandler rule = record->on_commit;
    rule(Window(record->app->app, record->id, record->label), uri ? uri : "");
  }
}

LoadFailure::Reason failure_reason(const GError* error) {
  if (error->domain == G_TLS_ERROR) return LoadFailure::Reason::Tls;
  if ((error->domain == G_IO_ERROR && error->code != G_IO_ERROR_CANCELLED) ||
      error->domain == G_RESOLVER_ERROR ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT)) {
    return LoadFailure::Reason::Network;
  }
  return LoadFailure::Reason::Other;
}

// The failures for which the web view's own handler loads a page that says what failed, in
// place of the failed address.
bool shows_error_page(const GError* error) {
  return !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
         !g_error_matches(error, WEBKIT_POLICY_ERROR,
                          WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
         !g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

// Main frame only. The web view's own handler runs after this one and shows the failure.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  WindowRecord* record = record_of(data);
  const std::string failed = uri ? uri : "";
  record->error_page = shows_error_page(error) ? failed : "";
  if (record->on_load_failed) {
    const LoadFailedHandler rule = record->on_load_failed;
    rule(Window(record->app->app, record->id, record->label), {failed, failure_reason(error)});
  }
  return FALSE;
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  if (!available) return;
  WindowRecord* record = record_of(data);
  const NetworkBackHandler rule = record->on_network_back;
  rule(Window(record->app->app, record->id, record->label));
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  assert_gui_thread();
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;
  const char* message = webkit_script_dialog_get_message(dialog);
  if (!message || message != kOwnScriptQuestion) return FALSE;
  webkit_script_dialog_prompt_set_text(dialog, record_of(data)->opener_id ? "no" : "yes");
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  assert_gui_thread();
  WindowRecord* record = record_of(data);
  const WindowEvent event =
      record->app->deliver(*record, {WindowEvent::Kind::CloseRequested, {}, {}, false});
  return event.close_prevented ? TRUE : FALSE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  assert_gui_thread();
  WindowRecord* record = record_of(data);
  // Another client has destroyed the window: it lies nowhere, and what GTK reads of it now is
  // nothing.
  if (destroyed_from_outside(record->window)) return FALSE;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(record->window));
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(record->window, &x, &y);
  gtk_window_get_size(record->window, &width, &height);
  const Position position{x * scale, y * scale};
  const Size size{static_cast<std::uint32_t>(width * scale),
                  static_cast<std::uint32_t>(height * scale)};
  Application::Impl* app = record->app;
  const std::uint64_t id = record->id;
  if (record->last_position != position) {
    record->last_position = position;
    app->deliver(*record, {WindowEvent::Kind::Moved, position, {}, false});
    record = app->find(id);  // the handler may have destroyed it
  }
  if (record && record->last_size != size) {
    record->last_size = size;
    record->app->deliver(*record, {WindowEvent::Kind::Resized, {}, size, false});
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  assert_gui_thread();
  WindowRecord* record = record_of(data);
  record->destroying = true;
  record->app->deliver(*record, {WindowEvent::Kind::Destroyed, {}, {}, false});
  record->app->forget(*record);
}

WebKitWebView* make_view(Application::Impl& app, const WindowConfig& config,
                         const WindowRecord* opener) {
  gpointer view = nullptr;
  if (opener) {
    // A related view shares its opener's web process and context, and WebKit runs its pages
    // with the opener's scripts and message handlers whatever manager it is given. Sharing
    // the manager keeps it, and the bridge on it, alive for the popup when the opener closes.
    view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener->view, "user-content-manager",
                        webkit_web_view_get_user_content_manager(opener->view), nullptr);
  } else {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (std::string_view script : app.config.page_scripts) add_script(content, script);
    if (config.init_script) add_script(content, own_window_only(*config.init_script));
    app.bridge.attach(content);
    view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context, "user-content-manager",
                        content, nullptr);
    g_object_unref(content);
  }
  // A document restored from the page cache would still hold its revoked token.
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                        FALSE);
  return WEBKIT_WEB_VIEW(view);
}

GtkWindow* make_window(const WindowConfig& config, WebKitWebView* view) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<gint>(config.inner_size.width),
                              static_cast<gint>(config.inner_size.height));
  if (config.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(config.min_inner_size->width);
    hints.min_height = static_cast<gint>(config.min_inner_size->height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.position) gtk_window_move(window, config.position->x, config.position->y);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  return window;
}

void connect_signals(WindowRecord* r) {
  g_signal_connect(r->window, "delete-event", G_CALLBACK(on_delete), r);
  g_signal_connect(r->window, "configure-event", G_CALLBACK(on_configure), r);
  // Before GTK's own handler, while the window still has its id on the display.
  g_signal_connect(r->window, "unrealize", G_CALLBACK(+[](GtkWidget* window, gpointer) {
                     assert_gui_thread();
                     forget_destroyed_from_outside(GTK_WINDOW(window));
                   }),
                   r);
  g_signal_connect(r->window, "destroy", G_CALLBACK(on_destroy), r);
  g_signal_connect(r->view, "load-changed", G_CALLBACK(on_load_changed), r);
  g_signal_connect(r->view, "load-failed", G_CALLBACK(on_load_failed), r);
  g_signal_connect(r->view, "decide-policy", G_CALLBACK(on_decide_policy), r);
  g_signal_connect(r->view, "ready-to-show", G_CALLBACK(on_ready_to_show), r);
  g_signal_connect(r->view, "script-dialog", G_CALLBACK(on_script_dialog), r);
  g_signal_connect(r->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     assert_gui_thread();
                     gtk_window_close(record_of(data)->window);
                   }),
                   r);
  if (r->on_new_window) g_signal_connect(r->view, "create", G_CALLBACK(on_create), r);
  // The monitor reports on the thread that first asks for it: the GUI thread, here.
  if (r->on_network_back) {
    g_signal_connect(g_network_monitor_get_default(), "network-changed",
                     G_CALLBACK(on_network_changed), r);
  }
}

}  // namespace

void load_url(WindowRecord& record, const WebViewUrl& url) {
  assert_gui_thread();
  const std::string address = url.kind == WebViewUrl::Kind::Local ? local_url(url.value) : url.value;
  record.error_page.clear();  // this load takes the place of the error page's
  webkit_web_view_load_uri(record.view, address.c_str());
}

std::expected<Window, std::string> Application::Impl::build_window(WindowConfig config_in) {
  assert_gui_thread();
  if (config_in.label.empty()) return std::unexpected("a window needs a label");
  if (find(config_in.label)) {
    return std::unexpected("a window labelled " + config_in.label + " already exists");
  }
  const WindowRecord* opener = config_in.related ? find(config_in.related->window_id) : nullptr;
  if (config_in.related && !opener) return std::unexpected("the window that asked is gone");

  auto owned = std::make_unique<WindowRecord>();
  WindowRecord* r = owned.get();
  r->app = this;
  r->id = next_window_id++;
  r->label = config_in.label;
  r->serves_local = config_in.url.kind == WebViewUrl::Kind::Local;
  r->on_new_window = std::move(config_in.on_new_window);
  r->on_navigation = std::move(config_in.on_navigation);
  r->on_download = std::move(config_in.on_download);
  r->on_commit = std::move(config_in.on_commit);
  r->on_load_failed = std::move(config_in.on_load_failed);
  r->on_network_back = std::move(config_in.on_network_back);
  r->view = make_view(*this, config_in, opener);
  r->window = make_window(config_in, r->view);
  connect_signals(r);
  windows.emplace(r->id, std::move(owned));
  Window window(app, r->id, r->label);
  // Before the window is first shown, so that a service can decide where it appears.
  for (auto& service : app.services_) service->on_window_created(window);

  if (config_in.related) {
    // The page's request fills the view; the window shows once the page is ready.
    r->opener_id = config_in.related->window_id;
    r->awaiting_create = true;
    r->show_when_ready = config_in.visible;
  } else {
    load_url(*r, config_in.url);
    if (config_in.visible) gtk_widget_show(GTK_WIDGET(r->window));
  }
  return window;
}

WindowRecord* Application::Impl::find(std::uint64_t id) {
  const auto it = windows.find(id);
  return it == windows.end() || it->second->destroying ? nullptr : it->second.get();
}

WindowRecord* Application::Impl::find(std::string_view label) {
  for (auto& [id, record] : windows) {
    if (record->label == label && !record->destroying) return record.get();
  }
  return nullptr;
}

WindowRecord* Application::Impl::find(WebKitWebView* view) {
  for (auto& [id, record] : windows) {
    if (record->view == view && !record->destroying) return record.get();
  }
  return nullptr;
}

std::expected<void, std::string> Application::Impl::with_window(
    std::uint64_t id, std::string_view label, std::move_only_function<void(WindowRecord&)> step) {
  std::expected<void, std::string> result = std::unexpected("the event loop has ended");
  gui->run_and_wait([&] {
    assert_gui_thread();
    if (WindowRecord* record = find(id)) {
      step(*record);
      result = {};
    } else {
      result = std::unexpected("window " + std::string(label) + " is gone");
    }
  });
  return result;
}

WindowEvent Application::Impl::deliver(WindowRecord& record, WindowEvent event) {
  assert_gui_thread();
  Window window(app, record.id, record.label);
  for (auto& service : app.services_) service->on_window_event(window, event);
  if (on_window_event) on_window_event(window, event);
  return event;
}

void Application::Impl::forget(WindowRecord& record) {
  assert_gui_thread();
  bridge.revoke(record);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(record.view);
  g_signal_handlers_disconnect_by_data(record.view, &record);
  g_signal_handlers_disconnect_by_data(record.window, &record);
  if (record.on_network_back) {
    g_signal_handlers_disconnect_by_data(g_network_monitor_get_default(), &record);
  }
  windows.erase(record.id);
  // The popups of a window share its manager, and their pages call through it.
  if (!std::ranges::any_of(windows, [&](const auto& window) {
        return webkit_web_view_get_user_content_manager(window.second->view) == content;
      })) {
    bridge.detach(content);
  }
  // The last window closed ends the application.
  if (windows.empty() && running) request_exit(0);
}

}  // namespace orvix::platform
