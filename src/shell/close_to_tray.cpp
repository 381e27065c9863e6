#include "src/shell/close_to_tray.hpp"

#include "platform/services/key_value_store.hpp"
#include "platform/webview/application.hpp"
#include "src/commands/settings.hpp"
#include "src/state/shared_states.hpp"

namespace orvix::shell {

void on_main_window_event(platform::Window& window, platform::WindowEvent& event) {
  if (window.label() != "main" || event.kind != platform::WindowEvent::Kind::CloseRequested) return;
  platform::Application& app = window.application();
  if (const auto* state = app.state<AppState>(); state && state->quitting) return;
  // Afresh each time: a change on the settings page counts at the next close.
  auto* stores = app.service<platform::StoreService>();
  if (!stores || !load_settings(*stores).closeToTray) return;
  event.close_prevented = true;
  (void)window.hide();
}

}  // namespace orvix::shell
