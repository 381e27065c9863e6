// The GUI thread's check: a toolkit call from another thread ends the process where it is
// made, and handles that any thread may hold give their toolkit objects back on the GUI
// thread, wherever their last copy goes.
#include <thread>

#include <gtest/gtest.h>

#include "platform/tray/launcher_badge.hpp"
#include "platform/tray/tray.hpp"
#include "platform/webview/gui_thread.hpp"
#include "platform/tests/web_view_rig.hpp"

namespace orvix::platform {
namespace {

TEST(GuiThreadDeathTest, AToolkitCallFromAnotherThreadEndsTheProcessNamingThePlace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        mark_gui_thread();
        std::thread([] { set_launcher_count("orvix-test.desktop", 1); }).join();
      },
      "launcher_badge\\.cpp:[0-9]+: .*set_launcher_count.*: called off the GUI thread");
}

TEST(GuiThread, TrayHandlesLastDroppedOnAnotherThreadAreReleasedOnTheGuiThread) {
  testing::UserFolders folders;
  std::thread worker;
  ApplicationBuilder builder;
  builder.setup([&](Application& app) -> std::expected<void, std::string> {
    auto item = TrayMenuItem::create(app, "open", "Open", true);
    auto separator = TraySeparator::create(app);
    if (!item || !separator) return std::unexpected("the tray entries cannot be made");
    auto menu = TrayMenu::create(app, {*item, *separator});
    if (!menu) return std::unexpected(menu.error());
    worker = std::thread([&app, item = std::move(*item), separator = std::move(*separator),
                          menu = std::move(*menu)]() mutable {
      // The entries outlive the menu, which holds them too.
      { [[maybe_unused]] auto gone = std::move(menu); }
      { [[maybe_unused]] auto gone = std::move(separator); }
      EXPECT_TRUE(item.set_text("Open Orvix"));
      { [[maybe_unused]] auto gone = std::move(item); }
      // Behind the releases in the GUI queue, so they run before the loop ends.
      EXPECT_TRUE(app.post([&app] { app.exit(0); }));
    });
    return {};
  });
  const auto app = testing::run(builder);
  worker.join();
  EXPECT_TRUE(app);
}

}  // namespace
}  // namespace orvix::platform
