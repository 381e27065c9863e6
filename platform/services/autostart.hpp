// Start at login: a desktop entry in the autostart folder of the user's ".config".
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/service.hpp"

namespace orvix::platform {

class Autostart final : public Service {
 public:
  Autostart(std::string product_name, std::string program_path, std::vector<std::string> arguments);

  // APPIMAGE when it is set and valid UTF-8, else the running executable's path; read once,
  // at start-up.
  static std::string program_path_at_startup();

  std::string_view name() const override { return "autostart"; }
  std::expected<void, std::string> initialize(Application&) override { return {}; }

  // Writes (or rewrites) the entry as one step; the autostart folder is created, but not
  // its parents.
  std::expected<void, std::string> enable() const;
  // Removes the entry; a missing entry is no error.
  std::expected<void, std::string> disable() const;
  // Whether the entry file exists.
  std::expected<bool, std::string> is_enabled() const;

 private:
  std::expected<std::filesystem::path, std::string> entry_path() const;
  std::string entry_text() const;

  std::string product_name_;
  std::string program_path_;
  std::vector<std::string> arguments_;
};

}  // namespace orvix::platform
