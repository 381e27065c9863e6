// Desktop libraries loaded at run time: the first name that loads, else the loader's reason.
#include "platform/tray/shared_library.hpp"

#include <gtest/gtest.h>

namespace orvix::platform {
namespace {

TEST(SharedLibrary, TheFirstNameThatLoadsIsTakenElseTheLastNamesReasonIsGiven) {
  auto missing = open_first_library({"liborvix-missing-a.so.1", "liborvix-missing-b.so.1"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("liborvix-missing-b.so.1"), std::string::npos) << missing.error();

  auto found = open_first_library({"liborvix-missing-a.so.1", "libc.so.6"});
  ASSERT_TRUE(found) << found.error();
  EXPECT_NE(library_function<int (*)(const char*)>(*found, "puts"), nullptr);
  EXPECT_EQ(library_function<int (*)()>(*found, "orvix_no_such_function"), nullptr);
}

}  // namespace
}  // namespace orvix::platform
