// Notify requests as a notification service of our own receives them on the rig's private
// session bus.
#include "platform/services/notifications.hpp"
#include "platform/tests/notification_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvix::platform {
namespace {

using orvix::testing::TestNotificationService;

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

}  // namespace
}  // namespace orvix::platform
