// Links of the application's own URL schemes: the one the program was started with, and
// those handed to it while it runs.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "platform/services/service.hpp"

namespace orvix::platform {

class UrlSchemes final : public Service {
 public:
  using LinkListener = std::function<void(const std::vector<base::Url>& links)>;

  // The start-up command line's link becomes the current one.
  UrlSchemes(std::vector<std::string> schemes, const std::vector<std::string>& startup_argv);

  std::string_view name() const override { return "url-schemes"; }
  std::expected<void, std::string> initialize(Application&) override { return {}; }

  // The current link: empty, or the one link of the last command line that held one.
  std::vector<base::Url> current_links() const;
  // Listeners run on the thread that hands a command line over.
  void listen(LinkListener listener);
  // A command line handed over while running: when it is exactly the program and one link of
  // a registered scheme, that link becomes current and goes to every listener.
  void handle_command_line(const std::vector<std::string>& argv);

 private:
  // The link when the command line is exactly the program and one URL of a registered scheme.
  std::vector<base::Url> link_of(const std::vector<std::string>& argv) const;

  const std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<base::Url> current_;
  std::vector<LinkListener> listeners_;
};

}  // namespace orvix::platform
