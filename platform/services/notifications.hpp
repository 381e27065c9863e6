// Desktop notifications through the freedesktop notification service on the session bus.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/services/async_runtime.hpp"
#include "platform/services/service.hpp"

namespace orvix::platform {

class Notifications final : public Service {
 public:
  // app_name is the application name and the icon name of every notification.
  Notifications(AsyncRuntime& runtime, std::string app_name);

  // The running executable's file name.
  static std::string executable_name();

  std::string_view name() const override { return "notifications"; }
  std::expected<void, std::string> initialize(Application&) override { return {}; }

  // Sends one new notification from the runtime; the caller never waits and errors are
  // dropped. Both texts are plain text, also for a service that renders markup in bodies.
  void notify(std::string summary, std::optional<std::string> body);

 private:
  struct BodyMarkup;

  AsyncRuntime& runtime_;
  const std::string app_name_;
  // Shared with the tasks, which may outlive this service.
  std::shared_ptr<BodyMarkup> body_markup_;
};

}  // namespace orvix::platform
