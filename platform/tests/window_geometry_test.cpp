// The window-geometry file's form, the monitor rule, and how moves, resizes and the refresh
// at the end change an entry, also for maximized and minimized windows, which a display
// without a window manager cannot show.
#include "platform/services/window_geometry.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace orvix::platform {
namespace {

// Fields follow the file's key order: width 1000, height 700, x 100, y 50, prev_x 10, prev_y 20,
// then maximized false, visible true, decorated true and fullscreen false.
constexpr WindowGeometry kSaved{1000, 700, 100, 50, 10, 20, false, true, true, false};

// These are kSaved's first nine keys without braces or "fullscreen", so each case below closes the
// entry with its own last key.
const std::string kSavedEntry =
    R"("width": 1000, "height": 700, "x": 100, "y": 50, "prev_x": 10, "prev_y": 20,
       "maximized": false, "visible": true, "decorated": true)";

TEST(WindowGeometryFile, IsWrittenPrettyWithTheTenKeysInOrder) {
  WindowGeometry odd = kSaved;
  // A negative x and flipped flags show that signs and booleans are written as they are.
  odd.x = -1920;
  odd.maximized = true;
  odd.visible = false;
  // The writer uses two-space indents and one key per line in field order; WindowGeometry{} comes
  // out as zeros with visible and decorated true.
  EXPECT_EQ(write_window_geometries({{"main", odd}, {"settings", WindowGeometry{}}}),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1000,\n"
            "    \"height\": 700,\n"
            "    \"x\": -1920,\n"
            "    \"y\": 50,\n"
            "    \"prev_x\": 10,\n"
            "    \"prev_y\": 20,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": false,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  },\n"
            "  \"settings\": {\n"
            "    \"width\": 0,\n"
            "    \"height\": 0,\n"
            "    \"x\": 0,\n"
            "    \"y\": 0,\n"
            "    \"prev_x\": 0,\n"
            "    \"prev_y\": 0,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
  // An empty set is written as "{}" with no line break inside.
  EXPECT_EQ(write_window_geometries({}), "{}");
}

TEST(WindowGeometryFile, IsReadOnlyWhenEveryEntryIsComplete) {
  // Builds a file whose settings entry is complete and whose main entry ends with last, so only
  // main's tail varies between cases.
  const auto with = [](const std::string& last) {
    return R"({"settings": {)" + kSavedEntry + R"(, "fullscreen": false}, "main": {)" +
           kSavedEntry + ", " + last + "}}";
  };
  // A later version's key nested within the reader's limit, or far past it.
  const auto nested = [](std::size_t depth) {
    // The outer object and main's object make two levels, so limit − 2 brackets bring the value
    // exactly to the limit and it is read; limit − 1 goes one past and the whole file is refused,
    // as are 20000 and 200000.
    return R"("fullscreen": false, "later": )" + std::string(depth, '[') + std::string(depth, ']');
  };
  struct Case {
    std::string text;
    bool read;
  } cases[] = {
      {with(R"("fullscreen": false)"), true},
      {with(R"("fullscreen": false, "later": 1)"), true},  // what a later version may add
      {"{}", true},
      {with(nested(base::json_nesting_limit - 2)), true},
      {with(nested(base::json_nesting_limit - 1)), false},
      {with(nested(20000)), false},
      {with(nested(200000)), false},
      {with(R"("fullscreen": 0)"), false},
      {with(R"("fullscreen": null)"), false},
      {with(R"("zoom": 1)"), false},  // no "fullscreen"
      {R"({"main": {"width": -1, "height": 700, "x": 1, "y": 1, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})", false},
      {R"({"main": {"width": 4294967296, "height": 700, "x": 1, "y": 1, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})", false},
      {R"({"main": {"width": 4294967295, "height": 700, "x": -2147483648, "y": 2147483647, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})", true},
      {R"({"main": {"width": 1000, "height": 700, "x": 2147483648, "y": 1, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})", false},
      {R"({"main": {"width": 1000.5, "height": 700, "x": 1, "y": 1, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})", false},
      {R"({"main": [1000, 700]})", false},
      {"[]", false},
      {"", false},
      {with(R"("fullscreen": false)") + " trailing", false},
  };
  // Extra keys are ignored and "{}" reads as an empty set. The whole file is refused by a missing
  // or non-boolean fullscreen, a width below 0, above 4294967295 or fractional, an x past
  // 2147483647, a non-object entry or top level, empty text or trailing text.
  for (const auto& c : cases) {
    // Only the first 300 characters are printed, which keeps the deeply nested cases' failure
    // message short.
    EXPECT_EQ(parse_window_geometries(c.text).has_value(), c.read) << c.text.substr(0, 300);
  }
  // The true fullscreen lands only in main; settings keeps kSaved's false.
  const auto read = parse_window_geometries(with(R"("fullscreen": true)"));
  ASSERT_TRUE(read);
  WindowGeometry main = kSaved;
  main.fullscreen = true;
  EXPECT_EQ(*read, (WindowGeometries{{"main", main}, {"settings", kSaved}}));
  // Writing what was read and reading it again gives the same set.
  EXPECT_EQ(parse_window_geometries(write_window_geometries(*read)), read);
}

TEST(WindowGeometryMonitors, APositionCountsWhenOneCornerLiesOnAMonitor) {
  // The first monitor spans x 0 to 1279 and y 0 to 799; the second, at (1280, -200) with 1920 x
  // 1080, spans x 1280 to 3199 and y -200 to 879.
  const std::vector<Rect> monitors{{{0, 0}, {1280, 800}}, {{1280, -200}, {1920, 1080}}};
  const auto at = [](std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    return WindowGeometry{width, height, x, y, 0, 0, false, true, true, false};
  };
  struct Case {
    WindowGeometry geometry;
    bool on;
  } cases[] = {
      {at(100, 100, 800, 600), true},
      {at(-799, -599, 800, 600), true},   // only the bottom right corner, at (1, 1)
      {at(-800, -600, 800, 600), true},   // the bottom right corner at (0, 0)
      {at(-801, -601, 800, 600), false},
      {at(1280, 800, 100, 100), true},    // on the second monitor, which reaches below 800
      {at(3200, 880, 100, 100), false},   // right and bottom edges belong to no monitor
      {at(3199, 879, 1, 1), true},
      {at(5000, 5000, 800, 600), false},
      {at(2147483000, 2147483000, 4294967295u, 4294967295u), false},  // no overflow
  };
  // The bottom right corner is (x + width, y + height): at (-800, -600) with 800 x 600 it is (0,
  // 0), on the first monitor, while one pixel further out every corner misses.
  for (const auto& c : cases) {
    // In the last case those sums pass the 32-bit range and must not wrap round onto a monitor.
    EXPECT_EQ(on_a_monitor(c.geometry, monitors), c.on)
        << c.geometry.x << ", " << c.geometry.y << " " << c.geometry.width << " x " << c.geometry.height;
  }
  // With no monitors no position counts.
  EXPECT_FALSE(on_a_monitor(kSaved, {}));
}

TEST(WindowGeometryMonitors, ASizeLargerThanEveryMonitorIsCutToTheOneTheWindowIsPlacedOn) {
  const std::vector<Rect> monitors{{{0, 0}, {1280, 800}}, {{1280, -200}, {1920, 1080}}};
  const auto at = [](std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    return WindowGeometry{width, height, x, y, 0, 0, false, true, true, false};
  };
  struct Case {
    const char* what;
    WindowGeometry geometry;
    Position placed_at;
    Size size;
  } cases[] = {
      {"fits", at(100, 50, 1000, 700), {100, 50}, {1000, 700}},
      {"wider than the first, not than the second", at(100, 50, 1500, 700), {100, 50}, {1500, 700}},
      {"damaged, on the first", at(100, 50, 4294967295u, 16000), {100, 50}, {1280, 800}},
      {"damaged, on the second", at(1300, 0, 16000, 900), {1300, 0}, {1920, 900}},
      {"only taller", at(100, 50, 1000, 4294967295u), {100, 50}, {1000, 800}},
      // Placed by the desktop at the window's current place.
      {"off every monitor", at(5000, 5000, 16000, 16000), {1400, 0}, {1920, 1080}},
      {"placed nowhere, a corner on the second", at(-14000, 0, 16000, 100), {-9000, 0}, {1920, 100}},
      {"placed nowhere at all", at(5000, 5000, 16000, 16000), {-9000, 0}, {1280, 800}},
  };
  // A side is cut only when it exceeds that side of every monitor (1920 wide, 1080 high here), so
  // 1500 stays. The cut uses the monitor holding placed_at, else one holding a geometry corner, as
  // (2000, 0) for x -14000 with width 16000, else the first.
  for (const auto& c : cases) {
    EXPECT_EQ(fitted_size(c.geometry, monitors, c.placed_at), c.size) << c.what;
  }
  // With no monitors the size stays as saved, however large.
  EXPECT_EQ(fitted_size(at(0, 0, 16000, 16000), {}, {}), (Size{16000, 16000})) << "no monitors known";
}

TEST(WindowGeometryRecording, MovesResizesAndTheRefreshFollowTheWindowsState) {
  // normal is an ordinary window of 1100 x 720 at (300, 200); each other placement changes one
  // state from it.
  const WindowPlacement normal{{1100, 720}, {300, 200}, false, false, true, false};
  WindowPlacement maximized = normal;
  maximized.maximized = true;
  maximized.inner_size = {1280, 800};
  maximized.outer_position = {0, 0};
  WindowPlacement minimized = normal;
  minimized.minimized = true;
  WindowPlacement unsized = normal;
  unsized.inner_size = {0, 720};
  unsized.decorated = false;
  unsized.fullscreen = true;

  // g builds the expected entry: visible and decorated, not fullscreen, maximized only when asked.
  const auto g = [](std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y,
                    std::int32_t px, std::int32_t py, bool max = false) {
    return WindowGeometry{w, h, x, y, px, py, max, true, true, false};
  };
  // A move of an ordinary window takes the new place and keeps the old x and y, (100, 50), in
  // prev_x and prev_y.
  EXPECT_EQ(moved(kSaved, {300, 200}, normal), g(1000, 700, 300, 200, 100, 50));
  // Maximizing moves the window; the place before stays in prev_x and prev_y.
  EXPECT_EQ(moved(kSaved, {0, 0}, maximized), g(1000, 700, 0, 0, 100, 50));
  // Moves of a minimized window leave the entry alone.
  EXPECT_EQ(moved(kSaved, {300, 200}, minimized), kSaved);
  EXPECT_EQ(moved(kSaved, {100, 50}, normal), kSaved) << "where it is already is no move";

  // A resize takes the new size and leaves both places as they are.
  EXPECT_EQ(resized(kSaved, {1100, 720}, normal), g(1100, 720, 100, 50, 10, 20));
  EXPECT_EQ(resized(kSaved, {1280, 800}, maximized), kSaved) << "keeps its last unmaximized size";
  EXPECT_EQ(resized(kSaved, {1100, 720}, minimized), kSaved);

  // The refresh takes size and place from the placement but, unlike a move, leaves prev_x and
  // prev_y at (10, 20).
  EXPECT_EQ(refreshed(kSaved, normal), g(1100, 720, 300, 200, 10, 20));
  // For a maximized window only the flag is taken; size and place stay the unmaximized ones.
  EXPECT_EQ(refreshed(kSaved, maximized), g(1000, 700, 100, 50, 10, 20, true));
  EXPECT_EQ(refreshed(kSaved, minimized), kSaved);
  // Here the place (300, 200) and the flags decorated false and fullscreen true are taken, but not
  // the size.
  WindowGeometry flags_only{1000, 700, 300, 200, 10, 20, false, true, false, true};
  EXPECT_EQ(refreshed(kSaved, unsized), flags_only) << "no size taken when one side is 0";
}

}  // namespace
}  // namespace orvix::platform
