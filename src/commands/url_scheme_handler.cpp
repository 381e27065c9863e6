#include "src/commands/url_scheme_handler.hpp"

#include <filesystem>
#include <mutex>
#include <ranges>

#include "base/file_io.hpp"
#include "base/user_folders.hpp"
#include "base/utf8.hpp"
#include "platform/services/autostart.hpp"
#include "platform/services/desktop_entry.hpp"
#include "platform/services/desktop_paths.hpp"
#include "platform/services/desktop_tools.hpp"

namespace orvix::shell {
namespace {

constexpr std::string_view kSection = "Desktop Entry";

std::string entry_template(std::string_view name, std::string_view exec, std::string_view mime) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + std::string(name) + "\n"
         "Exec=" + std::string(exec) + "\n"
         "Terminal=false\n"
         "MimeType=" + std::string(mime) + "\n"
         "NoDisplay=true\n";
}

// The MIME type added in front of the old ones unless it is among them already.
std::string merged_mime_types(const std::optional<std::string>& old, const std::string& mime) {
  if (!old) return mime + ";";
  for (const auto part : *old | std::views::split(';')) {
    if (std::string_view(part.begin(), part.end()) == mime) return *old;
  }
  return mime + ";" + *old;
}

// The entry's new text, or nothing when the file stays as it is.
std::optional<std::string> updated_entry(const std::optional<std::string>& old_text,
                                         std::string_view name, const std::string& exec,
                                         const std::string& mime) {
  auto file = old_text ? platform::DesktopEntryFile::parse(*old_text) : std::nullopt;
  if (!file) return entry_template(name, exec, mime);
  if (!file->has_section(kSection)) return std::nullopt;
  const auto old_mime = file->take(kSection, "MimeType");
  const auto old_exec = file->take(kSection, "Exec");
  const std::string new_mime = merged_mime_types(old_mime, mime);
  file->append(kSection, "MimeType", new_mime);
  file->append(kSection, "Exec", exec);
  if (old_mime == new_mime && old_exec == exec) return std::nullopt;
  return file->text();
}

}  // namespace

std::expected<void, std::string> register_url_scheme(std::string_view product_name,
                                                     std::string_view scheme) {
  const auto executable = platform::current_executable();
  if (!executable) return std::unexpected(executable.error());
  const std::string file_name = executable->filename().string() + "-handler.desktop";
  // The path goes between quotes whatever it holds, escaped so that it stays one argument.
  const std::string exec =
      platform::quoted_exec_argument(
          base::replace_invalid_utf8(platform::Autostart::program_path_at_startup())) +
      " %u";
  const auto data = base::user_data_folder();
  if (!data) return std::unexpected(platform::no_home_folder);
  const std::filesystem::path folder = *data / "applications";
  if (auto made = base::create_folders(folder); !made) return std::unexpected(made.error());
  const std::string mime = "x-scheme-handler/" + std::string(scheme);

  const std::filesystem::path entry = folder / file_name;
  // One entry serves every scheme, and xdg-mime rewrites mimeapps.list through one fixed
  // temporary name: a registration at start and one asked for by a page may meet, so the
  // entry and both tools run under one lock, or one of them loses what the other adds.
  static std::mutex registration_mutex;
  std::lock_guard lock(registration_mutex);
  const auto old_text = base::read_file(entry, base::kSettingsFileLimit);
  const auto text = updated_entry(old_text ? std::optional(*old_text) : std::nullopt,
                                  product_name.empty() ? file_name : product_name, exec, mime);
  if (text) {
    auto written = base::write_file_atomically(entry, *text, base::FileAccess::Default);
    if (!written) return std::unexpected(written.error());
  }
  if (auto ran = platform::run_desktop_tool("update-desktop-database", {folder.string()}); !ran) {
    return ran;
  }
  return platform::run_desktop_tool("xdg-mime", {"default", file_name, mime});
}

}  // namespace orvix::shell
