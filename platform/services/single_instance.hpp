// One running instance per user session: the first process owns a name on the D-Bus session
// bus and serves a hand-over method there; a later start hands its command line and working
// directory to it and ends.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/service.hpp"

namespace orvix::platform {

class SingleInstance final : public Service {
 public:
  // Called on the bus connection's own thread, never on the GUI thread.
  using Callback = std::function<void(std::vector<std::string> argv, std::string cwd)>;
  // The same, with the application that initialised the service (it may still be building).
  using AppCallback =
      std::function<void(Application& app, std::vector<std::string> argv, std::string cwd)>;

  enum class Role {
    Owner,      // this process owns the name and serves the hand-over
    Unguarded,  // the session bus cannot be used: run without the guard
  };

  SingleInstance(std::string app_identifier, std::vector<std::string> argv, Callback on_second_instance);
  SingleInstance(std::string app_identifier, std::vector<std::string> argv,
                 AppCallback on_second_instance);
  ~SingleInstance() override;  // waits for a hand-over being handled

  // "<application identifier>.SingleInstance".
  static std::string bus_name(std::string_view app_identifier);
  // "/" and the bus name, every "." turned into "/" and every "-" into "_".
  static std::string object_path(std::string_view bus_name);

  std::string_view name() const override { return "single-instance"; }
  std::expected<void, std::string> initialize(Application&) override;
  void on_exit(Application&) override { release(); }

  // Owns the name, or, when another process owns it, hands this command line and working
  // directory to it and ends this process with status 0, before any window exists.
  Role start();
  // Gives the name back and takes no further hand-overs, so that a restarted process becomes
  // the owner. A hand-over being handled is not waited for: its handler may be waiting for the
  // GUI thread, which calls this at the end of its loop. The destructor waits for it.
  void release();

 private:
  struct Bus;

  std::string app_identifier_;
  std::vector<std::string> argv_;
  Callback on_second_instance_;
  AppCallback app_callback_;
  std::unique_ptr<Bus> bus_;
};

}  // namespace orvix::platform
