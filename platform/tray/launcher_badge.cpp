/*
 * Sets or hides the count badge on a desktop launcher entry through libunity, loaded at run time.
 * load_launcher resolves the three entry functions once and caches the result, failure included;
 * set_launcher_count then finds the entry by desktop id and sets the count and its visibility.
 */
#include "platform/tray/launcher_badge.hpp"

#include <glib.h>

#include "platform/tray/shared_library.hpp"
#include "platform/webview/gui_thread.hpp"

namespace orvix::platform {
namespace {

struct Launcher {
  using EntryFor = void* (*)(const char* desktop_id);
  using SetCount = void (*)(void* entry, gint64 count);
  using SetVisible = void (*)(void* entry, gboolean visible);

  EntryFor entry_for = nullptr;
  SetCount set_count = nullptr;
  SetVisible set_count_visible = nullptr;
};

// Tried once per process.
const Launcher* load_launcher() {
  // A function-local static is initialized once even with concurrent callers, so a failed load is
  // never tried again.
  static const std::optional<Launcher> loaded = []() -> std::optional<Launcher> {
    auto library = open_first_library({"libunity.so.4", "libunity.so.6", "libunity.so.9"});
    if (!library) return std::nullopt;
    Launcher f{library_function<Launcher::EntryFor>(*library,
                                                    "unity_launcher_entry_get_for_desktop_id"),
               library_function<Launcher::SetCount>(*library, "unity_launcher_entry_set_count"),
               library_function<Launcher::SetVisible>(*library,
                                                      "unity_launcher_entry_set_count_visible")};
    // A single missing function leaves the whole launcher unloaded, so callers never see a
    // half-filled Launcher.
    if (!f.entry_for || !f.set_count || !f.set_count_visible) return std::nullopt;
    return f;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace

void set_launcher_count(const std::string& desktop_id, std::optional<std::uint32_t> count) {
  assert_gui_thread();
  const Launcher* f = load_launcher();
  if (!f) return;
  // The library keeps the entry for the process's life.
  void* entry = f->entry_for(desktop_id.c_str());
  if (!entry) return;
  f->set_count(entry, count.value_or(0));
  // An absent count writes 0 and hides the badge; any present count, 0 included, shows it.
  f->set_count_visible(entry, count ? TRUE : FALSE);
}

}  // namespace orvix::platform
