#include "src/lib/second_instance.hpp"

namespace orvix::shell {

// For now only the main window comes forward; the links in argv wait for the deep links.
void on_second_instance(platform::Application& app, std::vector<std::string>, std::string) {
  app.post([&app] {
    const auto main = app.window("main");
    if (!main) return;
    // Each step is tried even when another fails.
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
  });
}

}  // namespace orvix::shell
