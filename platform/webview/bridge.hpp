// The native side of the command bridge: a token for every committed top-level document,
// the access check of every call, its dispatch, and events to the documents that listen.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include <webkit2/webkit2.h>

#include "base/url.hpp"
#include "platform/webview/application.hpp"

namespace orvix::platform {

struct WindowRecord;

class Bridge {
 public:
  explicit Bridge(Application::Impl& app) : app_(app) {}

  // Lets the pages of a web view built with this content manager call the bridge.
  void attach(WebKitUserContentManager* content);
  void detach(WebKitUserContentManager* content);
  // A new document committed in the window: the old token is revoked, a new one handed out,
  // or the document is told why it gets none, so that its calls reject.
  void on_commit(WindowRecord& record);
  void revoke(WindowRecord& record);
  // The document in the window refused the token that was meant for it.
  void on_token_refused(std::uint64_t window_id, const std::string& token);
  // GUI thread. No label: every window.
  void emit(std::optional<std::string_view> label, std::string_view event,
            const std::string& payload_json);

 private:
  struct Document {
    std::uint64_t window_id = 0;
    base::Url url;
    bool local = false;
    std::map<std::string, std::set<std::uint32_t>, std::less<>> listeners;
  };

  void handle(JSCValue* message, WebKitScriptMessageReply* reply);
  // True when the command is one of the framework's own; it has then been answered.
  bool handle_own(const std::string& command, const nlohmann::json& args, Document& document,
                  const Responder& responder);

  Application::Impl& app_;
  // Lets a page's late answer find out whether the bridge still exists.
  std::shared_ptr<Bridge*> alive_ = std::make_shared<Bridge*>(this);
  std::unordered_map<std::string, Document> documents_;  // by token
};

}  // namespace orvix::platform
