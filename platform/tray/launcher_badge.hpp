// The count on the application's entry in the desktop's launcher, through the desktop's own
// launcher library, loaded at run time. Without that library it does nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvix::platform {

// GUI thread. desktop_id names the entry ("Orvix Desktop.desktop"); a count shows it, none
// sets it to 0 and hides it.
void set_launcher_count(const std::string& desktop_id, std::optional<std::uint32_t> count);

}  // namespace orvix::platform
