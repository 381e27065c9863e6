// Runs the embedded local page in a real web view of the framework and drives it from the
// test: script evaluated in the page, the page's command calls, events and screenshots.
//
// The shell's command dispatch is scripted here (standing answers, or calls held for the test
// to answer): these tests are about the page, and the page sees only the bridge.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "platform/webview/application.hpp"

namespace orvix::testing {

struct PageOptions {
  std::string path = "index.html#settings";  // of the local origin
  std::string language = "en-US";            // the page's navigator.language
  std::string init_script;                   // runs before the page's own script
  platform::Size size{460, 640};
};

struct PageCall {
  std::string command;
  nlohmann::json args;
};

class PageRig {
 public:
  // Opens the page in a window labelled "settings" and runs the body once it has loaded.
  static void run(const PageOptions& options, const std::function<void(PageRig&)>& body);

  // Every call of the command, held or later, is answered at once with the answer, or refused.
  void answer(const std::string& command, nlohmann::json answer);
  void refuse(const std::string& command, std::string error);
  // Waits for a call of the command that has no standing answer; the test answers it.
  platform::CommandCall take(const std::string& command);
  // Every call the page made, in order.
  const std::vector<PageCall>& calls() const { return calls_; }
  std::vector<PageCall> calls_of(const std::string& command) const;

  // The value of a script expression in the page, awaited, as JSON (null when the test fails).
  nlohmann::json eval(const std::string& expression);
  // Waits until the expression holds in the page; fails the test when it never does.
  bool wait_until(const std::string& condition);
  // Lets the page handle what it has been sent: two round trips through its event loop.
  void settle();
  // Sends the event to the page's window, as the shell does.
  void emit(const std::string& event, const nlohmann::json& payload);
  // Saves what the window shows as a PNG file under ORVIX_SCREENSHOT_DIR (else the working
  // folder) and returns its path.
  std::string screenshot(const std::string& name);

 private:
  explicit PageRig(platform::Application& app) : app_(app) {}
  bool handle(platform::CommandCall& call);
  void stand(const std::string& command, std::function<void(const platform::CommandCall&)> reply);

  platform::Application& app_;
  WebKitWebView* view_ = nullptr;
  std::map<std::string, std::function<void(const platform::CommandCall&)>> standing_;
  std::deque<platform::CommandCall> held_;
  std::vector<PageCall> calls_;
};

// Script text of a JSON value, for building expressions.
std::string js(const nlohmann::json& value);

}  // namespace orvix::testing
