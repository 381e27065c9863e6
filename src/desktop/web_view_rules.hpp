// The rules the shell's web views apply: which new windows open and where, where the main
// window may navigate, and where downloads are saved.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "platform/webview/application.hpp"

namespace orvix::shell {

// A page of the captured origin opens as a popup of the shell ("popup-{n}"); another web
// address goes to the desktop's browser and opens nothing here; anything else opens nothing.
platform::NewWindowAnswer handle_new_window(platform::Application& app,
                                            const std::optional<base::Origin>& captured,
                                            const platform::NewWindowRequest& request);

// The main window's navigation rule: web pages and local pages proceed, mail links become
// pending actions, the office and telephony schemes go to the desktop's applications,
// everything else stays where it is.
// The web view asks it for frames too and does not say which frame asks: the frames that a
// page makes itself (about:blank, about:srcdoc, and blob: URLs of the page's own origin,
// captured when the window was built) proceed as well.
bool handle_navigation(platform::Application& app, const std::optional<base::Origin>& page_origin,
                       const std::string& url);
// Whether the main window's page may stay at an address it has committed: a web page or a
// local page. A frame's own address (about:blank, a blob:) is none.
bool is_page_address(const std::string& url);

// Requested: the destination becomes a free name in the download folder. Finished: a
// notification "Download finished" when the download succeeded and notifications are on.
// Always true.
bool handle_download(platform::Application& app, platform::DownloadEvent& event);

// The name to save a download under: the last component of the proposed path, else the
// URL's last non-empty path segment (decoded, "\" as "_"), else "download".
std::string download_file_name(std::string_view proposed_path, std::string_view url);
// The folder joined with the name, or the first free numbered form "stem (i).ext" for i up
// to 999; when every one is taken, the plain name (which the web view will not overwrite).
std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           const std::string& name);

}  // namespace orvix::shell
