// The tray on the application-indicator protocol: the indicator library is the desktop's
// own and is loaded at run time; the menu is a GTK menu that the library publishes on the
// session bus, and the images go to it as files in the user's runtime folder.
#include "platform/tray/tray.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "base/file_io.hpp"
#include "platform/tray/shared_library.hpp"
#include "platform/webview/application.hpp"
#include "platform/webview/gui_thread.hpp"

namespace orvix::platform {
namespace {

// The indicator library's functions that the tray uses.
struct Indicator {
  using New = GObject* (*)(const char* id, const char* icon_name, int category);
  using SetStatus = void (*)(GObject*, int status);
  using SetMenu = void (*)(GObject*, GtkMenu*);
  using SetText = void (*)(GObject*, const char*);
  using SetIcon = void (*)(GObject*, const char* icon_name, const char* description);

  static constexpr int kApplicationStatus = 0;  // category
  static constexpr int kActive = 1;              // status

  New make = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetText set_icon_theme_path = nullptr;
  SetText set_title = nullptr;
  SetIcon set_icon = nullptr;
};

std::expected<const Indicator*, std::string> load_indicator() {
  static std::once_flag once;
  static std::expected<Indicator, std::string> loaded = std::unexpected(std::string());
  std::call_once(once, [] {
    auto library = open_first_library({"libayatana-appindicator3.so.1", "libappindicator3.so.1",
                                       "libayatana-appindicator3.so", "libappindicator3.so"});
    if (!library) {
      loaded = std::unexpected(
          "Failed to load ayatana-appindicator3 or appindicator3 dynamic library: " +
          library.error());
      return;
    }
    Indicator f;
    f.make = library_function<Indicator::New>(*library, "app_indicator_new");
    f.set_status = library_function<Indicator::SetStatus>(*library, "app_indicator_set_status");
    f.set_menu = library_function<Indicator::SetMenu>(*library, "app_indicator_set_menu");
    f.set_icon_theme_path =
        library_function<Indicator::SetText>(*library, "app_indicator_set_icon_theme_path");
    f.set_title = library_function<Indicator::SetText>(*library, "app_indicator_set_title");
    f.set_icon = library_function<Indicator::SetIcon>(*library, "app_indicator_set_icon_full");
    if (!f.make || !f.set_status || !f.set_menu || !f.set_icon_theme_path || !f.set_title ||
        !f.set_icon) {
      loaded = std::unexpected(std::string("the application-indicator library lacks a function"));
      return;
    }
    loaded = f;
  });
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

// Runs the step on the GUI thread; fails once the event loop has ended.
std::expected<void, std::string> on_gui(Application& app, std::move_only_function<void()> step) {
  if (app.run_on_gui_thread(std::move(step))) return {};
  return std::unexpected(std::string("the event loop has ended"));
}

// Gives a handle's toolkit objects back on the GUI thread, from wherever its last copy goes.
// Once the event loop has ended, those of another thread are left to the process's end.
void release_on_gui(Application& app, std::move_only_function<void()> release) {
  if (app.is_gui_thread()) return release();
  app.post(std::move(release));
}

// The folder for the icon files: the indicator hands names and a folder to the desktop.
std::filesystem::path icon_folder(const std::string& identifier) {
  return std::filesystem::path(g_get_user_runtime_dir()) / identifier / "tray";
}

// A name per picture, so that a desktop that keeps icons by name still sees a change.
std::string icon_name(const std::string& id, const TrayImage& image) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char byte : image.rgba) hash = (hash ^ byte) * 1099511628211ull;
  char text[32];
  std::snprintf(text, sizeof text, "%016" PRIx64, hash);
  return id + "-" + text;
}

std::expected<void, std::string> write_icon(const std::filesystem::path& file,
                                            const TrayImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return std::unexpected(std::string("the tray image does not hold its RGBA pixels"));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  gchar* png = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!encoded) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected(message);
  }
  auto written = base::create_folders(file.parent_path());
  if (written) {
    written = base::write_file_atomically(file, std::string_view(png, size),
                                          base::FileAccess::Default);
  }
  g_free(png);
  return written;
}

}  // namespace

struct TrayMenuItem::Impl {
  Application* app;
  std::string id;
  GtkWidget* widget;
  ~Impl() {
    release_on_gui(*app, [widget = widget] { g_object_unref(widget); });
  }
};

struct TraySeparator::Impl {
  Application* app;
  GtkWidget* widget;
  ~Impl() {
    release_on_gui(*app, [widget = widget] { g_object_unref(widget); });
  }
};

// Its entries go after it, each in its own release, which comes later in the GUI queue.
struct TrayMenu::Impl {
  Application* app;
  GtkWidget* menu;
  std::vector<std::shared_ptr<TrayMenuItem::Impl>> items;
  std::vector<std::shared_ptr<TraySeparator::Impl>> separators;
  ~Impl() {
    release_on_gui(*app, [menu = menu] {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    });
  }
};

struct TrayIcon::Impl {
  Application* app;
  GDBusConnection* bus;
  const Indicator* indicator;
  std::filesystem::path folder;
  std::string id;
  std::string tooltip;
  TrayMenu menu;
  TrayMenuHandler on_menu_event;
  TrayIconHandler on_icon_event;
  GObject* object = nullptr;
  std::string icon;  // the name of the picture shown
  ~Impl() {
    release_on_gui(*app, [object = object, bus = bus] {
      if (object) g_object_unref(object);
      if (bus) g_object_unref(bus);
    });
  }
};

std::expected<TrayMenuItem, std::string> TrayMenuItem::create(Application& app, std::string id,
                                                               std::string text, bool enabled) {
  std::shared_ptr<Impl> impl;
  auto made = on_gui(app, [&] {
    GtkWidget* widget = gtk_menu_item_new_with_label(text.c_str());
    g_object_ref_sink(widget);
    gtk_widget_set_sensitive(widget, enabled);
    gtk_widget_show(widget);
    impl = std::make_shared<Impl>(&app, std::move(id), widget);
  });
  if (!made) return std::unexpected(made.error());
  return TrayMenuItem(std::move(impl));
}

const std::string& TrayMenuItem::id() const { return impl_->id; }

std::expected<void, std::string> TrayMenuItem::set_text(const std::string& text) const {
  return on_gui(*impl_->app, [&] { gtk_menu_item_set_label(GTK_MENU_ITEM(impl_->widget), text.c_str()); });
}

std::expected<void, std::string> TrayMenuItem::set_enabled(bool enabled) const {
  return on_gui(*impl_->app, [&] { gtk_widget_set_sensitive(impl_->widget, enabled); });
}

std::expected<TraySeparator, std::string> TraySeparator::create(Application& app) {
  std::shared_ptr<Impl> impl;
  auto made = on_gui(app, [&] {
    GtkWidget* widget = gtk_separator_menu_item_new();
    g_object_ref_sink(widget);
    gtk_widget_show(widget);
    impl = std::make_shared<Impl>(&app, widget);
  });
  if (!made) return std::unexpected(made.error());
  return TraySeparator(std::move(impl));
}

std::expected<TrayMenu, std::string> TrayMenu::create(Application& app,
                                                      std::vector<TrayMenuEntry> entries) {
  std::shared_ptr<Impl> impl;
  auto made = on_gui(app, [&] {
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    impl = std::make_shared<Impl>(&app, menu);
    for (auto& entry : entries) {
      if (auto* item = std::get_if<TrayMenuItem>(&entry)) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item->impl_->widget);
        impl->items.push_back(item->impl_);
      } else {
        auto& separator = std::get<TraySeparator>(entry);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), separator.impl_->widget);
        impl->separators.push_back(separator.impl_);
      }
    }
  });
  if (!made) return std::unexpected(made.error());
  return TrayMenu(std::move(impl));
}

std::expected<TrayIcon, std::string> TrayIcon::build(Application& app, TrayIconConfig config) {
  auto indicator = load_indicator();
  if (!indicator) return std::unexpected(indicator.error());
  // The indicator library asks for GLib's shared session connection without waiting, and
  // that set-up was seen to fail now and then while other threads (the drive sync's secret
  // service lookups) start on the bus too. Made here first, the library finds it ready.
  // Without a bus the tray is built all the same and stays unseen, as the library leaves it.
  GDBusConnection* bus = nullptr;
  app.run_on_gui_thread([&] { bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); });
  auto impl = std::make_shared<Impl>(&app, bus, *indicator, icon_folder(app.config().identity.identifier),
                                     config.id, config.tooltip, std::move(config.menu),
                                     std::move(config.on_menu_event),
                                     std::move(config.on_icon_event));
  std::expected<void, std::string> built;
  auto ran = on_gui(app, [&] {
    const std::string name = icon_name(impl->id, config.image);
    built = write_icon(impl->folder / (name + ".png"), config.image);
    if (!built) return;
    const Indicator& f = *impl->indicator;
    impl->object = f.make(impl->id.c_str(), name.c_str(), Indicator::kApplicationStatus);
    if (!impl->object) {
      built = std::unexpected(std::string("the tray icon cannot be created"));
      return;
    }
    f.set_icon_theme_path(impl->object, impl->folder.c_str());
    f.set_icon(impl->object, name.c_str(), impl->tooltip.c_str());
    impl->icon = name;
    f.set_title(impl->object, impl->tooltip.c_str());
    // The handler is reached through the icon's own record, which lives as long as the menu.
    for (const auto& item : impl->menu.impl_->items) {
      g_signal_connect(item->widget, "activate",
                       G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         assert_gui_thread();
                         auto* entry = static_cast<TrayMenuItem::Impl*>(data);
                         auto* icon = static_cast<Impl*>(g_object_get_data(
                             G_OBJECT(entry->widget), "orvix-tray-icon"));
                         if (icon && icon->on_menu_event) icon->on_menu_event(*icon->app, entry->id);
                       }),
                       item.get());
      g_object_set_data(G_OBJECT(item->widget), "orvix-tray-icon", impl.get());
    }
    f.set_menu(impl->object, GTK_MENU(impl->menu.impl_->menu));
    f.set_status(impl->object, Indicator::kActive);
  });
  if (!ran) return std::unexpected(ran.error());
  if (!built) return std::unexpected(built.error());
  return TrayIcon(std::move(impl));
}

std::expected<void, std::string> TrayIcon::set_image(const TrayImage& image) const {
  std::expected<void, std::string> set;
  auto ran = on_gui(*impl_->app, [&] {
    const std::string name = icon_name(impl_->id, image);
    // The picture shown already (the badge at each new unread count): its file is in place.
    if (name == impl_->icon) return;
    set = write_icon(impl_->folder / (name + ".png"), image);
    if (!set) return;
    impl_->indicator->set_icon(impl_->object, name.c_str(), impl_->tooltip.c_str());
    impl_->icon = name;
  });
  if (!ran) return ran;
  return set;
}

std::expected<void, std::string> TrayIcon::set_tooltip(const std::string& tooltip) const {
  return on_gui(*impl_->app, [&] {
    impl_->tooltip = tooltip;
    impl_->indicator->set_title(impl_->object, tooltip.c_str());
  });
}

}  // namespace orvix::platform
