// What the web-view tests share: a loopback HTTP server of their own, fresh user folders,
// and the application built with the real generated configuration.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "base/tests/temp_folder.hpp"
#include "platform/webview/application.hpp"
#include "platform/tests/app_commands.hpp"

namespace orvix::testing {

// Serves pages on 127.0.0.1 from the GUI thread's main loop, and collects what pages POST
// to "/report".
class PageServer {
 public:
  PageServer();
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  const std::string& origin() const { return origin_; }  // "http://127.0.0.1:PORT"
  std::string url(const std::string& path) const { return origin_ + path; }
  void page(const std::string& path, std::string body, std::string content_type = "text/html",
            std::map<std::string, std::string> headers = {});

  const std::vector<nlohmann::json>& reports() const { return reports_; }
  std::function<void(const nlohmann::json&)> on_report;

 private:
  struct Page {
    std::string body;
    std::string content_type;
    std::map<std::string, std::string> headers;
  };
  void serve(SoupServerMessage* message, const char* path);

  SoupServer* server_ = nullptr;
  std::string origin_;
  std::map<std::string, Page> pages_;
  std::vector<nlohmann::json> reports_;
};

// A fresh HOME and XDG folders for this test process.
class UserFolders {
 public:
  UserFolders();
  const std::filesystem::path& home() const { return temp_.path(); }

 private:
  TempFolder temp_;
};

// Script text that defines report(value): a POST of its JSON to the server's "/report".
std::string report_function(const PageServer& server);
// Script text that calls each command with no arguments, then listens to an event, and
// reports {"who": who, "results": {command: answer or {"refused": text}, "listen": ...}}.
std::string call_each(const std::string& who, const std::vector<std::string>& commands,
                      const PageServer& server);
// A page whose inline script is the given script text.
std::string page_with_script(const std::string& script);

// Adds the server's grant, as setup does: the pages of the origin in window "main" get the
// permissions.
std::expected<void, std::string> grant_server(platform::Application& app, const std::string& origin,
                                              const std::vector<std::string>& permissions);

// Builds the window, for setup hooks that need no handle to it.
std::expected<void, std::string> open(platform::Application& app, platform::WindowConfig config);

// The toplevel window of that title as GTK has it: whether it is shown, its size and position.
struct ShownWindow {
  bool visible = false;
  platform::Size size;
  platform::Position position;
};
std::optional<ShownWindow> find_window(const std::string& title);

// Checks the condition on every turn of the GUI thread's loop (a few times a second) until
// it holds, then runs the action once.
void once(std::function<bool()> condition, std::function<void()> action);

// The web view of the toplevel window of that title, or null.
WebKitWebView* web_view(const std::string& title);

// The value of the script expression in the view's page, as JSON, once the page has given it;
// the GUI thread's loop turns meanwhile, also after the application's own loop has ended. Null
// when the page cannot give it.
nlohmann::json page_value(WebKitWebView* view, const std::string& expression);

// Lets the pages of the window open windows from script without a click, as a click would.
void allow_scripted_windows(const std::string& title);

// Runs the action each time a download of the window's web view has ended, well or not.
void on_download_finished(const std::string& title, std::function<void()> action);

// The application with the real generated configuration. Fails the test when it cannot be
// built.
std::unique_ptr<platform::Application> build(platform::ApplicationBuilder& builder);

// Builds the application and runs it until the test ends it. Null, and the test failed, when
// it cannot be built or does not end with 0.
std::unique_ptr<platform::Application> run(platform::ApplicationBuilder& builder);
// The same, ended once the server holds that many reports.
std::unique_ptr<platform::Application> run_until_reports(platform::ApplicationBuilder& builder,
                                                         PageServer& server, std::size_t count);

// Opens the page's requested window as one of ours, titled with its label: the tests'
// new-window rule.
platform::NewWindowAnswer open_related(platform::Application& app,
                                       const platform::NewWindowRequest& request,
                                       const std::string& label, platform::Size size = {800, 600});

}  // namespace orvix::testing
