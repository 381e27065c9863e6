// The opener hands URLs and folders to the desktop's default applications: here a handler of
// the test's own, registered in a throw-away home folder, that writes down what it was given.
#include "platform/services/opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/tests/temp_home.hpp"

namespace orvix::platform {
namespace {

using orvix::testing::read_file;
using orvix::testing::write_text;

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto handler = home.root() / "handler";
    write_text(handler, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n");
    chmod(handler.c_str(), 0755);
    write_text(home.data() / "applications/orvix-opener-test.desktop",
               "[Desktop Entry]\nType=Application\nName=Opener test\nExec=" + handler.string() +
                   " %u\nMimeType=x-scheme-handler/orvix-opener-test;inode/directory;\n");
    write_text(home.home() / ".config/mimeapps.list",
               "[Default Applications]\n"
               "x-scheme-handler/orvix-opener-test=orvix-opener-test.desktop\n"
               "inode/directory=orvix-opener-test.desktop\n");
  }

  // What the handler was started with; waits for it, since it runs as a process of its own.
  std::string opened() {
    const auto out = home.root() / "handler.out";
    for (int i = 0; i < 600 && !std::filesystem::exists(out); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto text = read_file(out);
    std::filesystem::remove(out);
    return text;
  }

  orvix::testing::TempHome home;
  Opener opener;
};

TEST_F(OpenerTest, UrlsAndFoldersGoToTheDefaultHandler) {
  ASSERT_TRUE(opener.open_url("orvix-opener-test://open/mail?x=1"));
  EXPECT_EQ(opened(), "orvix-opener-test://open/mail?x=1");

  const auto folder = home.home() / "My Files";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(opener.open_path(folder));
  EXPECT_EQ(opened(), folder.string());  // GIO hands a local folder over as its path
}

TEST_F(OpenerTest, AUrlWithoutAHandlerIsAnError) {
  auto opened_url = opener.open_url("orvix-unhandled-test://x");
  ASSERT_FALSE(opened_url);
  EXPECT_FALSE(opened_url.error().empty());
}

}  // namespace
}  // namespace orvix::platform
