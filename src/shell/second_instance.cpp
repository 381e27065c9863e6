#include "src/shell/second_instance.hpp"

#include "platform/services/url_schemes.hpp"
#include "src/deeplink/deep_links.hpp"
#include "src/deeplink/link_actions.hpp"
#include "src/desktop/main_window.hpp"

namespace orvix::shell {

// The working directory is not used: links are absolute.
void on_second_instance(platform::Application& app, std::vector<std::string> argv, std::string) {
  // A link of the program's own scheme as the one argument reaches on_open_url through the
  // link event.
  if (auto* schemes = app.service<platform::UrlSchemes>()) schemes->handle_command_line(argv);
  show_main_window(app);
  if (auto mail = find_mailto_arg(argv); !mail.empty()) handle_deep_links(app, mail);
}

}  // namespace orvix::shell
