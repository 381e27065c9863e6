// Desktop libraries that the program uses when the desktop has them, loaded at run time.
#pragma once

#include <dlfcn.h>

#include <expected>
#include <initializer_list>
#include <string>

namespace orvix::platform {

// The handle of the first name that the dynamic loader opens, tried in order; otherwise the
// loader's error text for the last name. Loaded libraries stay loaded.
std::expected<void*, std::string> open_first_library(std::initializer_list<const char*> names);

// The library's function of that name as a pointer of type F, or null.
template <class F>
F library_function(void* library, const char* symbol) {
  return reinterpret_cast<F>(dlsym(library, symbol));
}

}  // namespace orvix::platform
