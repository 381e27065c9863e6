// gnome-keyring's secret service on a bus of the test's own, which this process then uses
// for its secret-service calls: its collection may be locked and the service held still,
// without touching the rig's, and what reaches it is counted.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "src/tests/desktop_session.hpp"

namespace orvix::testing {

class PrivateKeyring {
 public:
  // Before anything of this process has used the session bus: from then on it means this one.
  PrivateKeyring();
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  bool ready() const;
  // Programs started on this bus use this secret service.
  const PrivateBus& bus() const { return bus_; }
  // Locks the default collection, as the desktop does after a while or at a screen lock. A
  // later store into it asks the user for its password through the prompter.
  bool lock();
  // gcr's prompter, on a display of its own: a prompt then waits for an answer no one gives,
  // until the prompter ends (and the prompt with it, refused).
  void start_prompter();
  void end_prompter();
  // Waits until the prompter shows a prompt; false when none comes within a minute.
  bool wait_for_prompt();
  // Answers the prompt shown with the keyring's password, as its user would.
  void answer_prompt();
  // The service stops answering, as a busy or swapped-out daemon does, and answers again.
  void hold();
  void release();
  // The method calls sent to the service so far.
  std::size_t calls() const { return calls_; }

 private:
  struct Monitor;
  PrivateBus bus_;
  PrivateDisplay display_;
  ProgramHome home_;
  std::unique_ptr<Program> daemon_;
  std::optional<pid_t> service_pid_;
  std::unique_ptr<Program> prompter_;
  std::optional<PrivateDisplay::WindowId> prompt_;
  std::unique_ptr<Monitor> monitor_;
  std::atomic<std::size_t> calls_ = 0;
};

}  // namespace orvix::testing
