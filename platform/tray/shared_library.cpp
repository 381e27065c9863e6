/*
 * Opens the first loadable library from a list of names through dlopen.
 */
#include "platform/tray/shared_library.hpp"

namespace orvix::platform {

std::expected<void*, std::string> open_first_library(std::initializer_list<const char*> names) {
  // Returned as it stands when the list is empty.
  std::string error = "no library named";
  for (const char* name : names) {
    if (void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return library;
    const char* text = dlerror();
    error = text ? text : name;
  }
  return std::unexpected(error);
}

}  // namespace orvix::platform
