#include "platform/services/url_schemes.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace orvix::platform {

UrlSchemes::UrlSchemes(std::vector<std::string> schemes, const std::vector<std::string>& startup_argv)
    : schemes_(std::move(schemes)), current_(link_of(startup_argv)) {}

std::vector<base::Url> UrlSchemes::current_links() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void UrlSchemes::listen(LinkListener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void UrlSchemes::handle_command_line(const std::vector<std::string>& argv) {
  auto links = link_of(argv);
  if (links.empty()) return;
  std::vector<LinkListener> listeners;
  {
    std::lock_guard lock(mutex_);
    current_ = links;
    listeners = listeners_;
  }
  for (const auto& listener : listeners) listener(links);
}

std::vector<base::Url> UrlSchemes::link_of(const std::vector<std::string>& argv) const {
  if (argv.size() != 2 || !base::is_valid_utf8(argv[1])) return {};
  auto url = base::parse_url(argv[1]);
  if (!url || std::ranges::find(schemes_, url->scheme) == schemes_.end()) return {};
  return {*url};
}

}  // namespace orvix::platform
