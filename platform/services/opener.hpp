// Opens URLs and folders in the desktop's default applications. It serves only the program's
// own calls: link clicks in pages never come here.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/services/service.hpp"

namespace orvix::platform {

class Opener final : public Service {
 public:
  std::string_view name() const override { return "opener"; }
  std::expected<void, std::string> initialize(Application&) override { return {}; }

  std::expected<void, std::string> open_url(const std::string& url) const;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) const;
};

}  // namespace orvix::platform
