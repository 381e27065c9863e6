// Without a display the GUI toolkit cannot start, and the build says so.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/webview/application.hpp"

namespace orvix::platform {
namespace {

TEST(Toolkit, WithoutADisplayTheBuildFailsWithTheToolkitsText) {
  // Both variables are cleared so that neither an X11 nor a Wayland display is reachable, and the
  // toolkit cannot start.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  ApplicationBuilder builder;
  auto app = builder.build(build_generated_context(embedded_asset_table()));
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error().kind, BuildError::Kind::Toolkit);
  // The message is the toolkit's own text, passed through unchanged.
  EXPECT_EQ(app.error().message, "Failed to initialize gtk backend!");
}

TEST(StateStore, KeepsTheFirstValueOfEachType) {
  StateStore states;
  // `manage` returns true only when no value of that type is stored yet. The second int is
  // refused, and 1 stays.
  EXPECT_TRUE(states.manage<int>(1));
  EXPECT_FALSE(states.manage<int>(2));
  EXPECT_TRUE(states.manage<std::string>("text"));
  ASSERT_NE(states.get<int>(), nullptr);
  EXPECT_EQ(*states.get<int>(), 1);
  EXPECT_EQ(*states.get<std::string>(), "text");
  EXPECT_EQ(states.get<double>(), nullptr);
}

}  // namespace
}  // namespace orvix::platform
