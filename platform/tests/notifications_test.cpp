// Notify requests as a notification service of our own receives them on the rig's private
// session bus, and a notifying program that outlives a bus of its own.
#include "platform/services/notifications.hpp"

#include <gtest/gtest.h>

#include "platform/tests/notification_service.hpp"

#include "src/tests/desktop_session.hpp"

namespace orvix::platform {
namespace {

using testing::TestNotificationService;

TEST(Notifications, NotifyRequestCarriesExactlyTitleBodyAndTheProgramsName) {
  TestNotificationService service;
  AsyncRuntime runtime({.workers = 1, .blocking = 1});  // one blocking thread keeps the order
  Notifications notifications(runtime, "orvix-desktop");
  // The service answers only once this thread waits for it below: notify must not wait.
  notifications.notify("New mail", std::string("From Zoë: lunch?"));
  notifications.notify("No body", std::nullopt);
  notifications.notify("Broken \xff text", std::string("\xc3"));

  EXPECT_EQ(service.wait_for(3),
            (std::vector<std::string>{
                "('orvix-desktop', uint32 0, 'orvix-desktop', 'New mail', 'From Zoë: lunch?', "
                "@as [], @a{sv} {}, -1)",
                "('orvix-desktop', uint32 0, 'orvix-desktop', 'No body', '', @as [], @a{sv} {}, -1)",
                "('orvix-desktop', uint32 0, 'orvix-desktop', 'Broken \uFFFD text', '\uFFFD', "
                "@as [], @a{sv} {}, -1)",
            }));
  EXPECT_EQ(service.awaiting_reply(), 0);
}

// A session bus that goes away, as at a restart of the bus, only closes the connections to
// it: the program that notified goes on running.
TEST(Notifications, TheBusGoingAwayDoesNotEndTheProgram) {
  testing::PrivateBus bus;
  TestNotificationService service(bus.address());
  testing::ProgramHome home;
  testing::Program::Options options;
  options.executable = ORVIX_TEST_NOTIFICATIONS_PEER;
  options.read_output = true;
  testing::Program program(home, bus, nullptr, options);
  EXPECT_EQ(service.wait_for(1).size(), 1u);
  EXPECT_EQ(program.line(), "sent");

  bus.stop();
  EXPECT_EQ(program.line(), "still running");
  EXPECT_EQ(program.wait(), 0) << program.errors();
}

}  // namespace
}  // namespace orvix::platform
