// Window geometry kept across runs, per window label, in one JSON file of the application's
// configuration folder: restored when a window is built, followed while it moves and
// resizes, written when the event loop ends in an orderly way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/services/service.hpp"
#include "platform/webview/window.hpp"

namespace orvix::platform {

// One window's saved geometry, in physical pixels. "visible" is carried in the file only.
struct WindowGeometry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // x before the last move
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowGeometry&) const = default;
};

using WindowGeometries = std::map<std::string, WindowGeometry, std::less<>>;  // by label

// The file's entries; nothing when the text is not an object whose every entry holds all ten
// keys with their types.
std::optional<WindowGeometries> parse_window_geometries(std::string_view text);
std::string write_window_geometries(const WindowGeometries& entries);

// Whether a corner of the saved rectangle lies on one of the monitors.
bool on_a_monitor(const WindowGeometry& geometry, std::span<const Rect> monitors);
// The saved size, where a side is longer than that side of every monitor (a damaged file,
// say, which would leave the window blank) cut to the monitor the window is placed on: the
// one holding `placed_at`, else one holding a corner of the saved rectangle, else the first.
Size fitted_size(const WindowGeometry& geometry, std::span<const Rect> monitors,
                 Position placed_at);

// The entry after a move or resize that the window reported.
WindowGeometry moved(WindowGeometry entry, Position to, const WindowPlacement& now);
WindowGeometry resized(WindowGeometry entry, Size to, const WindowPlacement& now);
// The entry refreshed from the window, as on a close request and at exit.
WindowGeometry refreshed(WindowGeometry entry, const WindowPlacement& now);

class WindowGeometryService final : public Service {
 public:
  // Windows whose label the filter refuses are neither restored nor recorded.
  using LabelFilter = std::function<bool(std::string_view label)>;

  WindowGeometryService(std::string app_identifier, std::string file_name, LabelFilter tracked);

  std::string_view name() const override { return "window-state"; }
  // Reads the file; a missing or malformed one gives no saved geometry.
  std::expected<void, std::string> initialize(Application& app) override;
  void on_window_created(Window& window) override;
  void on_window_event(Window& window, const WindowEvent& event) override;
  // Refreshes the entries of the windows that are still there and writes the file.
  void on_exit(Application& app) override;

 private:
  std::optional<WindowGeometry> entry(const std::string& label);
  void store(const std::string& label, const WindowGeometry& geometry);

  const std::string app_identifier_;
  const std::string file_name_;
  const LabelFilter tracked_;
  std::optional<std::filesystem::path> path_;
  std::mutex mutex_;
  WindowGeometries entries_;
};

}  // namespace orvix::platform
