#include "platform/webview/bridge.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/json.hpp"
#include "platform/webview/access_table.hpp"
#include "platform/webview/command_args.hpp"
#include "platform/webview/framework_manifests.hpp"
#include "platform/webview/local_origin.hpp"
#include "platform/webview/app_impl.hpp"
#include "platform/webview/gui_thread.hpp"

namespace orvix::platform {
namespace {

using nlohmann::json;

// Shared with bridge_script.js.
constexpr const char* kChannel = "orvixBridge";
constexpr const char* kSignal = "script-message-with-reply-received::orvixBridge";
constexpr std::size_t kLargestMessage = std::size_t{16} << 20;

std::string not_allowed(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// 128 random bits in hex, or nothing when the system has no randomness to give.
std::optional<std::string> random_token() {
  std::array<unsigned char, 16> bytes;
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}

// A page's pending promise, answered on the GUI thread.
class PendingReply {
 public:
  PendingReply(JSCValue* message, WebKitScriptMessageReply* reply)
      : context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
        reply_(webkit_script_message_reply_ref(reply)) {}
  ~PendingReply() {
    assert_gui_thread();
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const Reply& reply) {
    assert_gui_thread();
    if (!reply.ok) {
      webkit_script_message_reply_return_error_message(reply_, reply.body.c_str());
      return;
    }
    // The page parses the JSON text itself.
    JSCValue* value = jsc_value_new_string(context_, reply.body.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  JSCContext* context_;
  WebKitScriptMessageReply* reply_;
};

Responder responder_for(std::string command, JSCValue* message, WebKitScriptMessageReply* reply,
                        std::shared_ptr<GuiQueue> gui) {
  auto* pending = new PendingReply(message, reply);
  return Responder(std::move(command), [pending, gui = std::move(gui)](Reply answer) {
    auto send = [pending, answer = std::move(answer)] {
      pending->answer(answer);
      delete pending;
    };
    // Once the event loop has been asked to end, the page ends with it: a reply, also the
    // one for a call that ended the loop, goes nowhere. What the reply holds of WebKit must
    // not be released off the GUI thread, so it is left to the process's end.
    if (gui->is_gui_thread() && !gui->stopped()) {
      send();
    } else {
      gui->post(std::move(send));
    }
  });
}

void call_page(WebKitWebView* view, const char* body, GVariant* arguments,
               GAsyncReadyCallback done = nullptr, gpointer data = nullptr) {
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr,
                                                 nullptr, done, data);
}

// Without a token the document's calls would wait forever: it is told why it has none.
void refuse_document(WebKitWebView* view, std::string_view reason) {
  const std::string text = "no bridge token for this page: " + std::string(reason);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "reason", "s", text.c_str());
  call_page(view, "window.__ORVIX_BRIDGE_NATIVE__?.refuse(reason);", g_variant_dict_end(&arguments));
}

// A token on its way to a document; the answer says whether the document took it.
struct Offer {
  std::weak_ptr<Bridge*> bridge;
  std::uint64_t window_id;
  std::string token;
};

void on_offer_answered(GObject* view, GAsyncResult* result, gpointer data) {
  assert_gui_thread();
  const std::unique_ptr<Offer> offer(static_cast<Offer*>(data));
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  // Anything but false: taken, or a document without the bridge, or a view that is gone.
  const bool refused = value && jsc_value_is_boolean(value) && !jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (auto bridge = offer->bridge.lock(); bridge && refused) {
    (*bridge)->on_token_refused(offer->window_id, offer->token);
  }
}

}  // namespace

void Bridge::attach(WebKitUserContentManager* content) {
  assert_gui_thread();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel,
                                                                         nullptr);
  g_signal_connect(content, kSignal,
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                     assert_gui_thread();
                     static_cast<Bridge*>(self)->handle(message, reply);
                     return TRUE;
                   }),
                   this);
}

void Bridge::detach(WebKitUserContentManager* content) {
  assert_gui_thread();
  g_signal_handlers_disconnect_by_data(content, this);
}

void Bridge::on_commit(WindowRecord& record) {
  assert_gui_thread();
  revoke(record);
  const char* uri = webkit_web_view_get_uri(record.view);
  if (!uri) return refuse_document(record.view, "it has no address");
  auto url = base::parse_url(uri);
  if (!url) return refuse_document(record.view, "its address does not parse");
  auto token = random_token();
  if (!token) return refuse_document(record.view, "the system has no randomness to give");
  documents_.emplace(*token, Document{record.id, std::move(*url), record.local_document, {}});
  record.token = *token;

  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "token", "s", token->c_str());
  g_variant_dict_insert(&arguments, "url", "s", uri);
  call_page(record.view, "return window.__ORVIX_BRIDGE_NATIVE__?.accept(token, url);",
            g_variant_dict_end(&arguments), on_offer_answered,
            new Offer{alive_, record.id, *token});
}

void Bridge::on_token_refused(std::uint64_t window_id, const std::string& token) {
  assert_gui_thread();
  // With no newer commit since, the document that refused is the one the token was for: the
  // view's address had moved on to a navigation that has not committed.
  WindowRecord* record = app_.find(window_id);
  if (!record || record->token != token) return;
  revoke(*record);
  refuse_document(record->view, "its address changed before the page could take its token");
}

void Bridge::revoke(WindowRecord& record) {
  if (record.token.empty()) return;
  documents_.erase(record.token);
  record.token.clear();
}

void Bridge::emit(std::optional<std::string_view> label, std::string_view event,
                  const std::string& payload_json) {
  assert_gui_thread();
  const std::string name(event);
  for (auto& [id, record] : app_.windows) {
    if (label && record->label != *label) continue;
    const auto document = documents_.find(record->token);
    if (document == documents_.end()) continue;
    const auto listeners = document->second.listeners.find(name);
    if (listeners == document->second.listeners.end() || listeners->second.empty()) continue;

    // Call arguments take no arrays: the listener ids go as JSON text like the payload.
    const std::string ids = json(listeners->second).dump();
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "token", "s", record->token.c_str());
    g_variant_dict_insert(&arguments, "event", "s", name.c_str());
    g_variant_dict_insert(&arguments, "ids", "s", ids.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", payload_json.c_str());
    call_page(record->view,
              "window.__ORVIX_BRIDGE_NATIVE__?.deliver(token, event, ids, payload);",
              g_variant_dict_end(&arguments));
  }
}

void Bridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  assert_gui_thread();
  json call;
  if (jsc_value_is_string(message)) {
    std::unique_ptr<char, decltype(&g_free)> owned(jsc_value_to_string(message), &g_free);
    const std::string_view text = owned ? std::string_view(owned.get()) : std::string_view();
    // Far above any call of a page: parsing hundreds of megabytes would hold the GUI thread.
    if (text.size() > kLargestMessage) {
      webkit_script_message_reply_return_error_message(reply, "bridge message larger than 16 MiB");
      return;
    }
    // A page may send anything: nesting past the limit would overflow the stack when the
    // arguments are copied. A lone surrogate in one text of a page's strings does not cost
    // it the whole call.
    call = base::parse_json_lenient(base::replace_lone_surrogate_escapes(text));
  }
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "invalid bridge message");
    return;
  }
  const std::string command = call["cmd"].get<std::string>();
  const Responder responder = responder_for(command, message, reply, app_.gui);

  // The token is the only trace of the calling window and document: without a live one,
  // the call comes from a subframe, a borrowed handler or a document that is gone.
  const auto token = call.find("token");
  const auto document = token != call.end() && token->is_string()
                            ? documents_.find(token->get<std::string>())
                            : documents_.end();
  WindowRecord* record = document != documents_.end() ? app_.find(document->second.window_id)
                                                      : nullptr;
  if (!record) return responder.reject(not_allowed(command));

  const CallOrigin origin{record->label, record->label, document->second.url,
                          document->second.local};
  if (auto allowed = app_.config.access->check(command, origin); !allowed) {
    return responder.reject(allowed.error());
  }
  json args = call.value("args", json::object());
  if (handle_own(command, args, document->second, responder)) return;

  CommandCall dispatched{command, std::move(args), record->label, responder};
  if (!app_.on_command || !app_.on_command(app_.app, dispatched)) {
    responder.reject("Command " + command + " not found");
  }
}

bool Bridge::handle_own(const std::string& command, const json& args, Document& document,
                        const Responder& responder) {
  if (command == kAppNameCommand || command == kAppVersionCommand ||
      command == kAppIdentifierCommand) {
    const AppIdentity& identity = app_.config.identity;
    responder.resolve(command == kAppNameCommand      ? identity.product_name
                      : command == kAppVersionCommand ? identity.version
                                                      : identity.identifier);
    return true;
  }
  if (command != kListenCommand && command != kUnlistenCommand) return false;

  const CommandArgs reader(command, args);
  auto event = reader.required_text("event");
  auto handler = event ? reader.required_u32("handler") : std::unexpected(event.error());
  if (!handler) {
    responder.reject(handler.error());
  } else if (command == kListenCommand) {
    document.listeners[*event].insert(*handler);
    responder.resolve(nullptr);
  } else {
    if (auto it = document.listeners.find(*event); it != document.listeners.end()) {
      it->second.erase(*handler);
    }
    responder.resolve(nullptr);
  }
  return true;
}

}  // namespace orvix::platform
