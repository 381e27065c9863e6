#include "src/lib/setup.hpp"

#include <algorithm>

#include "platform/key_value_store.hpp"
#include "src/commands/settings.hpp"

namespace orvix::shell {

namespace {

// Anywhere on the command line, the program path included, and only exactly this word.
bool asked_minimized(const std::vector<std::string>& command_line) {
  return std::ranges::find(command_line, "--minimized") != command_line.end();
}

}  // namespace

std::expected<void, std::string> setup(platform::Application& app) {
  auto* stores = app.service<platform::StoreService>();
  if (!stores) return std::unexpected("the settings store is not running");
  const Settings settings = load_settings(*stores);

  platform::WindowConfig main;
  main.label = "main";
  main.title = "Orvix Desktop";
  main.inner_size = {1280, 840};
  main.min_inner_size = platform::Size{980, 640};
  main.visible = !(settings.startMinimized || asked_minimized(app.command_line()));
  main.url = platform::WebViewUrl::local("index.html");
  auto window = app.create_window(std::move(main));
  if (!window) return std::unexpected(window.error());
  return {};
}

}  // namespace orvix::shell
