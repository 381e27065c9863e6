// Notify requests as a notification service of our own receives them on the rig's private
// session bus, and a notifying program that outlives a bus of its own.
#include "platform/services/notifications.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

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

// A service that renders bodies as markup gets the body's "&", "<" and ">" escaped, so that
// it shows the text and no link or image of it; one that does not gets the text as it is.
// The service is asked for its capabilities once, however many notifications follow.
TEST(Notifications, BodiesStayTextAlsoForAServiceThatRendersMarkup) {
  const std::string body = "<a href=\"https://x.example/\">Tom & Jerry</a> <img src=y.png>";
  const struct {
    std::vector<std::string> capabilities;
    std::string sent;
  } cases[] = {
      {{"actions", "body", "body-markup", "body-hyperlinks"},
       "&lt;a href=\"https://x.example/\"&gt;Tom &amp; Jerry&lt;/a&gt; &lt;img src=y.png&gt;"},
      {{"actions", "body", "body-hyperlinks"}, body},
      {{}, body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.capabilities));
    TestNotificationService service("", c.capabilities);
    AsyncRuntime runtime({.workers = 1, .blocking = 2});
    Notifications notifications(runtime, "orvix-desktop");
    for (int i = 0; i < 3; ++i) notifications.notify("<b>Mail</b>", body);

    const std::string call =
        "('orvix-desktop', uint32 0, 'orvix-desktop', '<b>Mail</b>', '" + c.sent + "', @as [], @a{sv} {}, -1)";
    EXPECT_EQ(service.wait_for(3), std::vector<std::string>(3, call));
    EXPECT_EQ(service.capability_questions(), 1);
  }
}

// While no one owns the service's name, the capabilities stay unknown: a service that comes
// later is asked itself, and its markup escaped.
TEST(Notifications, AServiceThatComesAfterTheFirstNotificationIsAskedItself) {
  testing::PrivateBus bus;
  // This test's process alone: the program's own connections go to the private bus.
  ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1), 0);
  AsyncRuntime runtime({.workers = 1, .blocking = 1});
  Notifications notifications(runtime, "orvix-desktop");
  notifications.notify("Unseen", std::string("<i>"));
  runtime.wait_idle();

  TestNotificationService service(bus.address(), {"body", "body-markup"});
  notifications.notify("Seen", std::string("<i>"));
  EXPECT_EQ(service.wait_for(1),
            std::vector<std::string>{
                "('orvix-desktop', uint32 0, 'orvix-desktop', 'Seen', '&lt;i&gt;', @as [], @a{sv} {}, -1)"});
  EXPECT_EQ(service.capability_questions(), 1);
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
