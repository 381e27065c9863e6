// A later start in miniature for the single-instance tests: the service first, then a line
// that only a process which goes on running would print.
#include <cstdio>
#include <cstdlib>

#include "platform/services/single_instance.hpp"

int main(int argc, char** argv) {
  using orvix::platform::SingleInstance;
  SingleInstance instance(std::getenv("ORVIX_TEST_APP_ID"), {argv, argv + argc}, [](auto, auto) {});
  const auto role = instance.start();
  std::printf("%s", role == SingleInstance::Role::Owner ? "owner" : "unguarded");
  return 0;
}
