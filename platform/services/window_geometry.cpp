/*
 * Saves and restores window geometry per window label. Parsing and writing turn the label-keyed
 * map into a JSON object with ten fields per window. The functions moved, resized and refreshed
 * are pure steps: each derives a new entry from a reported event and the window's current
 * placement. The service reads the file in initialize and restores or seeds an entry when a
 * tracked window is built. It updates that entry under a mutex on each move, resize and close
 * request, and at an orderly exit it refreshes the entries of windows still open and writes the
 * file atomically.
 */
#include "platform/services/window_geometry.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/user_folders.hpp"
#include "platform/webview/application.hpp"

namespace orvix::platform {

namespace {

// Accepts a JSON integer only if it fits T: an unsigned number is checked against T's maximum, a
// signed one against T's minimum, and floats and other kinds give nothing. For example, 5000000000
// gives nothing for std::int32_t, and -3 gives nothing for std::uint32_t.
template <class T>
std::optional<T> integer(const base::Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(number);
  }
  const auto number = value.get<std::int64_t>();
  if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return std::nullopt;
  return static_cast<T>(number);
}

std::optional<WindowGeometry> parse_entry(const base::Json& value) {
  if (!value.is_object()) return std::nullopt;
  WindowGeometry geometry;
  bool complete = true;
  // A missing or mistyped key clears complete, and the whole entry is then refused rather than
  // filled with defaults; bool fields accept only JSON booleans, not 0 or 1.
  const auto read = [&]<class T>(const char* key, T& field) {
    const auto it = value.find(key);
    if (it == value.end()) {
      complete = false;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (it->is_boolean()) field = it->template get<bool>();
      else complete = false;
    } else if (auto number = integer<T>(*it)) {
      field = *number;
    } else {
      complete = false;
    }
  };
  read("width", geometry.width);
  read("height", geometry.height);
  read("x", geometry.x);
  read("y", geometry.y);
  read("prev_x", geometry.prev_x);
  read("prev_y", geometry.prev_y);
  read("maximized", geometry.maximized);
  read("visible", geometry.visible);
  read("decorated", geometry.decorated);
  read("fullscreen", geometry.fullscreen);
  if (!complete) return std::nullopt;
  return geometry;
}

// Writes the same ten keys that parse_entry requires, so a written file parses back to equal
// entries.
base::Json entry_json(const WindowGeometry& g) {
  return {{"width", g.width},         {"height", g.height},       {"x", g.x},
          {"y", g.y},                 {"prev_x", g.prev_x},       {"prev_y", g.prev_y},
          {"maximized", g.maximized}, {"visible", g.visible},     {"decorated", g.decorated},
          {"fullscreen", g.fullscreen}};
}

// Takes the inner size but the outer position; prev_x and prev_y stay 0, and visible stays true.
WindowGeometry from_window(const WindowPlacement& now) {
  WindowGeometry geometry;
  geometry.width = now.inner_size.width;
  geometry.height = now.inner_size.height;
  geometry.x = now.outer_position.x;
  geometry.y = now.outer_position.y;
  geometry.maximized = now.maximized;
  geometry.decorated = now.decorated;
  geometry.fullscreen = now.fullscreen;
  return geometry;
}

// The test is half-open and computed in 64 bits so that the far edge cannot overflow: a monitor at
// x 0 that is 1920 wide holds x 1919 but not x 1920.
bool holds(const Rect& monitor, std::int64_t x, std::int64_t y) {
  const std::int64_t left = monitor.position.x, top = monitor.position.y;
  return left <= x && x < left + monitor.size.width && top <= y && y < top + monitor.size.height;
}

// Right and bottom are one past the last pixel, so a window that exactly fills a monitor has its
// right corners off that monitor; its left corners still count.
std::array<std::array<std::int64_t, 2>, 4> corners(const WindowGeometry& g) {
  const std::int64_t left = g.x, top = g.y;
  const std::int64_t right = left + g.width, bottom = top + g.height;
  return {{{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
}

// Monitors are tried in order, so the first monitor that holds any corner wins.
const Rect* monitor_holding_a_corner(const WindowGeometry& g, std::span<const Rect> monitors) {
  for (const Rect& monitor : monitors) {
    for (const auto& [x, y] : corners(g)) {
      if (holds(monitor, x, y)) return &monitor;
    }
  }
  return nullptr;
}

void restore(const Window& window, const WindowGeometry& saved) {
  // Each step on its own: one that fails leaves the others to do their part.
  (void)window.set_decorated(saved.decorated);
  // With no monitor list, on_a_monitor is false, so the window keeps its current position and
  // fitted_size keeps the saved size.
  const auto monitors = window.monitors().value_or(std::vector<Rect>{});
  const auto now = window.placement();
  // If the placement cannot be read, the origin is used; this position serves only to pick the
  // monitor for fitting.
  Position placed_at = now ? now->outer_position : Position{};
  if (on_a_monitor(saved, monitors)) {
    // A maximized window comes back where it was before it was maximized.
    placed_at = saved.maximized ? Position{saved.prev_x, saved.prev_y} : Position{saved.x, saved.y};
    (void)window.set_outer_position(placed_at);
  }
  (void)window.set_inner_size(fitted_size(saved, monitors, placed_at));
  if (saved.maximized) (void)window.maximize();
  (void)window.set_fullscreen(saved.fullscreen);
}

}  // namespace

std::optional<WindowGeometries> parse_window_geometries(std::string_view text) {
  auto value = base::parse_json_strict(text);
  if (!value || !value->is_object()) return std::nullopt;
  WindowGeometries entries;
  for (const auto& [label, entry] : value->items()) {
    auto geometry = parse_entry(entry);
    // A single malformed entry discards the whole file, and initialize then starts with no saved
    // geometry at all.
    if (!geometry) return std::nullopt;
    entries.emplace(label, *geometry);
  }
  return entries;
}

std::string write_window_geometries(const WindowGeometries& entries) {
  base::Json file = base::Json::object();
  // Entries are written in the map's sorted label order.
  for (const auto& [label, geometry] : entries) {
    base::append_member(file, label, entry_json(geometry));
  }
  return base::write_json_pretty(file);
}

bool on_a_monitor(const WindowGeometry& g, std::span<const Rect> monitors) {
  return monitor_holding_a_corner(g, monitors) != nullptr;
}

// Example: with a 1920x1080 monitor at (0,0) and a 2560x1440 monitor at (1920,0), a saved 3000x900
// placed at (100,100) gives 1920x900. The width exceeds the widest monitor (2560) and takes the
// width of the first monitor, which holds the placed point; the height of 900 is kept.
Size fitted_size(const WindowGeometry& g, std::span<const Rect> monitors, Position placed_at) {
  Size size{g.width, g.height};
  if (monitors.empty()) return size;
  const auto at = std::ranges::find_if(
      monitors, [&](const Rect& monitor) { return holds(monitor, placed_at.x, placed_at.y); });
  const Rect* placed = at != monitors.end() ? &*at : monitor_holding_a_corner(g, monitors);
  if (!placed) placed = &monitors.front();
  // The limit is the longest side over all monitors, so a window may still span monitors; only a
  // side longer than every monitor is cut.
  std::uint32_t widest = 0, tallest = 0;
  for (const Rect& monitor : monitors) {
    widest = std::max(widest, monitor.size.width);
    tallest = std::max(tallest, monitor.size.height);
  }
  if (size.width > widest) size.width = placed->size.width;
  if (size.height > tallest) size.height = placed->size.height;
  return size;
}

// Saving the old position in prev_x and prev_y means that, after a move caused by maximizing, prev
// holds where the window stood before, which restore uses for a maximized entry. Example: an entry
// at (100,200) moved to (0,0) gets prev (100,200). Reports from a minimized window are ignored.
WindowGeometry moved(WindowGeometry entry, Position to, const WindowPlacement& now) {
  // A report of where the window already is, as after restoring, is no move.
  if (now.minimized || (to.x == entry.x && to.y == entry.y)) return entry;
  entry.prev_x = entry.x;
  entry.prev_y = entry.y;
  entry.x = to.x;
  entry.y = to.y;
  return entry;
}

WindowGeometry resized(WindowGeometry entry, Size to, const WindowPlacement& now) {
  // A maximized window keeps the size it had before.
  if (now.minimized || now.maximized) return entry;
  entry.width = to.width;
  entry.height = to.height;
  return entry;
}

WindowGeometry refreshed(WindowGeometry entry, const WindowPlacement& now) {
  entry.maximized = now.maximized;
  entry.fullscreen = now.fullscreen;
  entry.decorated = now.decorated;
  // The flags always follow the window, but position and size do not while it is maximized or
  // minimized, so the entry keeps its normal rectangle; a zero inner size also leaves the old size
  // in place.
  if (now.maximized || now.minimized) return entry;
  entry.x = now.outer_position.x;
  entry.y = now.outer_position.y;
  if (now.inner_size.width > 0 && now.inner_size.height > 0) {
    entry.width = now.inner_size.width;
    entry.height = now.inner_size.height;
  }
  return entry;
}

WindowGeometryService::WindowGeometryService(std::string app_identifier, std::string file_name,
                                             LabelFilter tracked)
    : app_identifier_(std::move(app_identifier)),
      file_name_(std::move(file_name)),
      tracked_(std::move(tracked)) {}

std::expected<void, std::string> WindowGeometryService::initialize(Application&) {
  const auto folder = base::user_config_folder();
  // Without a configuration folder, path_ stays empty, the entries stay empty and on_exit writes
  // nothing.
  if (!folder) return {};
  path_ = *folder / app_identifier_ / file_name_;
  const auto text = base::read_file(*path_, base::kSettingsFileLimit);
  auto entries = text ? parse_window_geometries(*text) : std::nullopt;
  // The file is read and parsed before the lock is taken; only the swap into entries_ is done
  // under it.
  std::lock_guard lock(mutex_);
  if (entries) entries_ = std::move(*entries);
  return {};
}

void WindowGeometryService::on_window_created(Window& window) {
  if (!tracked_(window.label())) return;
  // An all-default entry, such as one read as zeros, counts as nothing saved.
  if (auto saved = entry(window.label()); saved && *saved != WindowGeometry{}) {
    return restore(window, *saved);
  }
  // on_window_event ignores labels that have no entry, so without this seed a new window's moves
  // and resizes would never be recorded.
  if (auto now = window.placement()) store(window.label(), from_window(*now));
}

void WindowGeometryService::on_window_event(Window& window, const WindowEvent& event) {
  if (!tracked_(window.label())) return;
  auto held = entry(window.label());
  // Events are dropped for a label with no entry, or when the placement cannot be read.
  if (!held) return;
  const auto now = window.placement();
  if (!now) return;
  switch (event.kind) {
    case WindowEvent::Kind::Moved: return store(window.label(), moved(*held, event.position, *now));
    case WindowEvent::Kind::Resized: return store(window.label(), resized(*held, event.size, *now));
    case WindowEvent::Kind::CloseRequested: return store(window.label(), refreshed(*held, *now));
    // Destroyed changes nothing, so the state recorded at the close request stays.
    case WindowEvent::Kind::Destroyed: return;
  }
}

void WindowGeometryService::on_exit(Application& app) {
  WindowGeometries entries;
  {
    std::lock_guard lock(mutex_);
    // A copy is taken under the lock so that window calls run unlocked; the refreshed copy only
    // goes to the file and is not put back into entries_.
    entries = entries_;
  }
  for (auto& [label, geometry] : entries) {
    if (!tracked_(label)) continue;  // such as a popup's entry written into the file by hand
    const auto window = app.window(label);
    if (!window) continue;  // gone: kept as it was last recorded
    if (auto now = window->placement()) geometry = refreshed(geometry, *now);
  }
  if (!path_) return;
  // A failed write keeps the old file; nobody is told.
  if (base::create_folders(path_->parent_path())) {
    (void)base::write_file_atomically(*path_, write_window_geometries(entries),
                                      base::FileAccess::Default, base::FinalLink::WrittenThrough);
  }
}

// Returns a copy so that callers work on it outside the lock.
std::optional<WindowGeometry> WindowGeometryService::entry(const std::string& label) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(label);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// Inserts the entry, or overwrites it when the label already has one.
void WindowGeometryService::store(const std::string& label, const WindowGeometry& geometry) {
  std::lock_guard lock(mutex_);
  entries_[label] = geometry;
}

}  // namespace orvix::platform
