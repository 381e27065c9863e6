// Windows by label, each holding one web view, and the hooks that steer that web view.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.hpp"

namespace orvix::platform {

class Application;
class Window;

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Position&) const = default;
};

// A rectangle of the desktop, such as one monitor, in physical pixels.
struct Rect {
  Position position;
  Size size;
  bool operator==(const Rect&) const = default;
};

// How a window lies on the desktop now, in physical pixels.
struct WindowPlacement {
  Size inner_size;
  Position outer_position;
  bool maximized = false;
  bool minimized = false;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowPlacement&) const = default;
};

// What a web view shows first: a remote address, or a path of the local origin
// ("index.html#settings"). Only web views built for local pages are served the local origin.
struct WebViewUrl {
  enum class Kind { Remote, Local };
  Kind kind = Kind::Remote;
  std::string value;

  static WebViewUrl remote(std::string url) { return {Kind::Remote, std::move(url)}; }
  static WebViewUrl local(std::string path) { return {Kind::Local, std::move(path)}; }
};

// The web view that asked for a new window. A window built with it as its related view is the
// one the page's request opens in; the page's requested size and position are applied when
// the page is ready to show it.
struct RelatedView {
  std::uint64_t window_id = 0;
};

struct NewWindowRequest {
  std::string url;
  RelatedView opener;
};

struct NewWindowAnswer {
  enum class Kind { Allow, Create, Deny };
  Kind kind = Kind::Deny;
  std::optional<std::uint64_t> window_id;  // for Create

  static NewWindowAnswer allow() { return {Kind::Allow, std::nullopt}; }
  static NewWindowAnswer deny() { return {Kind::Deny, std::nullopt}; }
  static NewWindowAnswer create(const Window& window);
};

// The web view writes a download under its destination's name with ".wkdownload" added until
// it is complete, so the destination's file name can be this long at most, in bytes.
inline constexpr std::size_t kLongestDownloadName = base::kFileNameLimit - std::string_view(".wkdownload").size();

struct DownloadEvent {
  enum class Kind { Requested, Finished };
  Kind kind = Kind::Requested;
  std::string url;
  // Requested: the proposed destination, the download folder and the name that the server
  // gave, empty when it gave none; the handler may replace it, and an empty one cancels the
  // download. Finished: where the file was saved, empty when nothing was.
  std::string path;
  bool success = false;  // Finished only
};

// Every new-window request of the web view, also window.open() (Allow opens a plain window).
using NewWindowHandler = std::function<NewWindowAnswer(const NewWindowRequest&)>;
// Every navigation of the web view; false refuses it.
using NavigationHandler = std::function<bool(const std::string& url)>;
// Both download events; false at Requested cancels the download. A file that exists at the
// destination is never touched: such a download fails.
using DownloadHandler = std::function<bool(DownloadEvent&)>;
// Each document that the window's main frame has committed, by its address; not the web
// view's own page about a failed load.
using CommitHandler = std::function<void(const Window& window, const std::string& url)>;

// A load of the main frame that ended before a document came: the network failed (refused,
// reset, no route, no name), the server's TLS was refused, or anything else (a cancelled
// load, a navigation that became a download or was refused).
struct LoadFailure {
  enum class Reason { Network, Tls, Other };
  std::string url;
  Reason reason = Reason::Other;
};
using LoadFailedHandler = std::function<void(const Window& window, const LoadFailure& failure)>;
// The desktop reports that the network is there again.
using NetworkBackHandler = std::function<void(const Window& window)>;

struct WindowConfig {
  std::string label;
  std::string title;
  Size inner_size{800, 600};  // logical pixels
  std::optional<Size> min_inner_size;
  std::optional<Position> position;
  bool visible = true;
  WebViewUrl url;  // not loaded when `related` is set: the page's request fills the view
  std::optional<RelatedView> related;
  // Main frame, before the page's own scripts; only in this window, not in the windows that
  // its pages open.
  std::optional<std::string> init_script;
  NewWindowHandler on_new_window;          // unset: new-window requests open nothing
  NavigationHandler on_navigation;         // unset: every navigation proceeds
  DownloadHandler on_download;             // unset: saved as proposed, never over a file
  CommitHandler on_commit;                 // unset: nothing
  LoadFailedHandler on_load_failed;        // unset: nothing; the web view shows the failure
  NetworkBackHandler on_network_back;      // unset: nothing
};

struct WindowEvent {
  enum class Kind { CloseRequested, Moved, Resized, Destroyed };
  Kind kind;
  Position position;  // Moved: outer position in physical pixels
  Size size;          // Resized: inner size in physical pixels
  bool close_prevented = false;  // CloseRequested: set to keep the window open
};

// A handle to one window. Operations may be called from any thread: they run on the GUI
// thread, and off it the caller waits for them. They fail once the window is gone.
class Window {
 public:
  Window(Application& app, std::uint64_t id, std::string label);

  const std::string& label() const { return label_; }
  std::uint64_t id() const { return id_; }
  Application& application() const { return *app_; }

  std::expected<void, std::string> show() const;
  std::expected<void, std::string> hide() const;
  std::expected<void, std::string> unminimize() const;
  std::expected<void, std::string> set_focus() const;
  // As if the user closed it: the window-event handler may prevent it.
  std::expected<void, std::string> close() const;
  std::expected<void, std::string> destroy() const;
  // Loads the address in the window's web view; a local page only in a window built for them.
  std::expected<void, std::string> load(const WebViewUrl& url) const;

  // Geometry in physical pixels. Before a window is first shown, the setters decide where
  // and how it will appear.
  std::expected<WindowPlacement, std::string> placement() const;
  std::expected<void, std::string> set_inner_size(Size size) const;
  std::expected<void, std::string> set_outer_position(Position position) const;
  std::expected<void, std::string> set_decorated(bool decorated) const;
  std::expected<void, std::string> maximize() const;
  std::expected<void, std::string> set_fullscreen(bool fullscreen) const;
  // The rectangles of the monitors of the window's display.
  std::expected<std::vector<Rect>, std::string> monitors() const;

 private:
  Application* app_;
  std::uint64_t id_;
  std::string label_;
};

using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

}  // namespace orvix::platform
