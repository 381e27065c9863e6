/*
 * Decides what the shell's web views may open, navigate to and save. Navigation lets http, https
 * and the local scheme through, plus the frames a page makes itself. Mail links are queued as deep
 * links, and a few handed-on schemes go to the desktop. New windows of the captured origin become
 * numbered popups, which carry the same new-window and download rules. Downloads get a file name
 * from the proposed path or the URL. That name is fitted to the file-system length limit and
 * numbered until it is free in the download folder.
 */
#include "src/desktop/web_view_rules.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ranges>

#include "base/percent.hpp"
#include "base/utf8.hpp"
#include "platform/services/desktop_paths.hpp"
#include "platform/services/key_value_store.hpp"
#include "platform/services/notifications.hpp"
#include "platform/services/opener.hpp"
#include "platform/webview/local_origin.hpp"
#include "src/commands/settings.hpp"
#include "src/deeplink/deep_links.hpp"
#include "src/desktop/sanitize_text.hpp"

namespace orvix::shell {

namespace {

// Room for the longest number a taken name is given, " (999)".
constexpr std::size_t kNumberRoom = 6;

// Process-wide; a number is used up even when its build fails.
std::atomic<std::uint32_t> popup_counter{0};

// Schemes handed to the desktop's handlers. The web view itself never navigates to them.
constexpr std::array<std::string_view, 5> handed_on_schemes{"ms-word", "ms-excel",
                                                            "ms-powerpoint", "tel", "sip"};

void open_outside(platform::Application& app, const std::string& url) {
  if (auto* opener = app.service<platform::Opener>()) (void)opener->open_url(url);
}

platform::NewWindowAnswer open_popup(platform::Application& app, const base::Url& url,
                                     const platform::NewWindowRequest& request) {
  platform::WindowConfig popup;
  // fetch_add returns the value before the increment, so the labels run "popup-0", "popup-1", and
  // so on, unique within the process.
  popup.label = "popup-" + std::to_string(popup_counter.fetch_add(1));
  popup.title = "Orvix";
  // The page's requested size and position replace these when it asked for them.
  popup.inner_size = {1280, 860};
  popup.min_inner_size = platform::Size{900, 600};
  popup.url = platform::WebViewUrl::remote(request.url);
  // Passes on the opener the page asked with, so the popup is built as that page's related window.
  popup.related = request.opener;
  popup.on_new_window = [&app, origin = url.origin()](const platform::NewWindowRequest& next) {
    return handle_new_window(app, origin, next);
  };
  popup.on_download = [&app](platform::DownloadEvent& event) { return handle_download(app, event); };
  auto built = app.create_window(std::move(popup));
  if (built) return platform::NewWindowAnswer::create(*built);
  std::fprintf(stderr, "popup window build failed: %s — falling back to the default popup\n",
               built.error().c_str());
  // A failed build still lets the web view open the popup its own way, instead of refusing it.
  return platform::NewWindowAnswer::allow();
}

bool is_page_scheme(std::string_view scheme) {
  // Any http, https or local address counts as a page, whatever its origin.
  return scheme == "https" || scheme == "http" || scheme == platform::kLocalScheme;
}

// A frame that the page made itself.
bool own_frame(const base::Url& url, const std::optional<base::Origin>& page_origin) {
  // Only "about:blank" and "about:srcdoc" count; other about: URLs do not.
  if (url.scheme == "about") return url.opaque_path == "blank" || url.opaque_path == "srcdoc";
  // A blob: URL counts only when an origin was captured and the blob's origin matches it.
  return url.scheme == "blob" && page_origin && url.origin().same_origin(*page_origin);
}

// The last component of a path, as a plain file name; none for "", "/", "." or "..".
std::optional<std::string> last_component(std::string_view path) {
  // Splits on "/" and drops empty and "." parts. "a/b/./" ends with "b"; "", "/" and "./" leave
  // nothing.
  auto parts = path | std::views::split('/') |
               std::views::transform([](auto part) { return std::string_view(part); }) |
               std::views::filter([](std::string_view part) { return !part.empty() && part != "."; });
  std::optional<std::string> last;
  for (std::string_view part : parts) last = std::string(part);
  // Only a last part of exactly ".." is refused. "../b" still gives "b".
  if (last == "..") return std::nullopt;
  return last;
}

std::optional<std::string> name_from_url(std::string_view text) {
  auto url = base::parse_url(text);
  if (!url) return std::nullopt;
  const auto segment = std::ranges::find_if(url->path | std::views::reverse,
                                            [](const std::string& s) { return !s.empty(); });
  if (segment == url->path.rend()) return std::nullopt;
  std::string decoded = base::replace_invalid_utf8(base::percent_decode(*segment));
  // A backslash cannot act as a separator, so "a\b" stays one name, "a_b". A decoded "/" is split
  // again by last_component: "x%2Fy" gives "y".
  std::ranges::replace(decoded, '\\', '_');
  std::ranges::replace(decoded, '\0', '_');  // a NUL would end the name early for the file system
  return last_component(decoded);
}

// A link holds its name even when it leads nowhere: the web view's exclusive create refuses it.
bool taken(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status does not follow a link, so a dangling link counts as taken. When the status
  // cannot be read, the path counts as free.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

void notify_finished(platform::Application& app, const platform::DownloadEvent& event) {
  if (!event.success) return;
  auto* stores = app.service<platform::StoreService>();
  // No store, or notifications turned off in the settings, means no notice.
  if (!stores || !load_settings(*stores).notifications) return;
  const std::string name =
      last_component(base::replace_invalid_utf8(event.path)).value_or("file");
  if (auto* notifications = app.service<platform::Notifications>()) {
    notifications->notify("Download finished", sanitize_text(name, 120));
  }
}

}  // namespace

platform::NewWindowAnswer handle_new_window(platform::Application& app,
                                            const std::optional<base::Origin>& captured,
                                            const platform::NewWindowRequest& request) {
  auto url = base::parse_url(request.url);
  if (!url) return platform::NewWindowAnswer::deny();
  // Same-origin requests open in the shell. With no captured origin, as on the local page, none
  // do.
  if (captured && url->origin().same_origin(*captured)) return open_popup(app, *url, request);
  // Another web origin opens in the browser and is still denied here. Any other scheme is simply
  // denied.
  if (url->scheme == "https" || url->scheme == "http") open_outside(app, request.url);
  return platform::NewWindowAnswer::deny();
}

bool handle_navigation(platform::Application& app, const std::optional<base::Origin>& page_origin,
                       const std::string& url) {
  auto parsed = base::parse_url(url);
  if (!parsed) return false;
  const std::string& scheme = parsed->scheme;
  if (is_page_scheme(scheme) || own_frame(*parsed, page_origin)) return true;
  if (scheme == "mailto") {
    // The mail link is queued as a compose action; returning false keeps the page where it is.
    handle_deep_links(app, {*parsed});
    return false;
  }
  if (std::ranges::find(handed_on_schemes, scheme) != handed_on_schemes.end()) {
    // Handed-on schemes open outside and are still refused in the web view.
    open_outside(app, url);
  }
  return false;
}

bool is_page_address(const std::string& url) {
  const auto parsed = base::parse_url(url);
  return parsed && is_page_scheme(parsed->scheme);
}

bool handle_download(platform::Application& app, platform::DownloadEvent& event) {
  if (event.kind == platform::DownloadEvent::Kind::Finished) {
    notify_finished(app, event);
    return true;
  }
  // Every event that is not Finished is taken as a request and gets its destination rewritten.
  event.path = download_destination(platform::download_folder(),
                                    download_file_name(event.path, event.url));
  return true;
}

std::string download_file_name(std::string_view proposed_path, std::string_view url) {
  // "/tmp/x/report.pdf" gives "report.pdf". An empty proposal falls back to the URL, then to
  // "download".
  if (auto name = last_component(proposed_path)) return *name;
  return name_from_url(url).value_or("download");
}

std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           const std::string& name) {
  // A leading dot starts a name, not an extension; one that leaves no room for a number is
  // part of the name.
  const auto dot = name.rfind('.');
  // "report.pdf" splits into "report" and ".pdf". ".bashrc" has its dot at 0, so the whole name is
  // the stem. An extension too long to leave room for the longest number stays part of the stem.
  const bool has_extension =
      dot != std::string::npos && dot != 0 && name.size() - dot + kNumberRoom < platform::kLongestDownloadName;
  const std::string_view stem = std::string_view(name).substr(0, has_extension ? dot : name.size());
  const std::string_view extension = has_extension ? std::string_view(name).substr(dot) : "";
  // A name longer than the file system holds, while it is written, loses characters at the end
  // of its stem.
  const auto fitted = [&](const std::string& number) {
    // The condition above keeps extension plus number below kLongestDownloadName, so this
    // subtraction cannot go below zero.
    const auto room = platform::kLongestDownloadName - number.size() - extension.size();
    // Only the stem is cut to fit, so the number and extension always survive.
    return folder / (std::string(base::utf8_prefix(stem, room)) + number + std::string(extension));
  };
  const auto candidate = fitted("");
  if (!taken(candidate)) return candidate;
  for (int i = 1; i <= 999; ++i) {
    // " (1)" through " (999)". " (999)" is the longest at 6 characters, which is kNumberRoom.
    auto numbered = fitted(" (" + std::to_string(i) + ")");
    if (!taken(numbered)) return numbered;
  }
  // With every form taken, the plain name comes back.
  return candidate;
}

}  // namespace orvix::shell
