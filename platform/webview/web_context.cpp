// The one web context of all windows: web data folders, the local origin and downloads.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "base/user_folders.hpp"
#include "platform/services/desktop_paths.hpp"
#include "platform/webview/asset_table.hpp"
#include "platform/webview/local_origin.hpp"
#include "platform/webview/app_impl.hpp"
#include "platform/webview/gui_thread.hpp"

namespace orvix::platform {
namespace {

// GLib would take a relative XDG folder as it is, below whatever the working folder is; the
// user's folders are the same ones the rest of the program uses.
std::optional<std::string> app_folder(const std::optional<std::filesystem::path>& base,
                                      const std::string& identifier) {
  if (!base) return std::nullopt;
  return (*base / identifier).string();
}

// Without a home folder nothing can be kept: the web data then lasts as long as the process.
WebKitWebsiteDataManager* data_manager(const std::string& identifier) {
  const auto data = app_folder(base::user_data_folder(), identifier);
  const auto cache = app_folder(base::user_cache_folder(), identifier);
  if (!data || !cache) return webkit_website_data_manager_new_ephemeral();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data->c_str(), "base-cache-directory", cache->c_str(), nullptr);
  // Without a cookie file the user would have to sign in to the server at every start.
  const std::string cookies = *data + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return manager;
}

// The request of the navigation the window was allowed to make to a local page; it is
// served once.
bool awaited(WindowRecord& record, const char* uri) {
  if (!uri || record.local_navigation.empty()) return false;
  // The request of a navigation may or may not carry its fragment.
  const auto page = [](std::string_view address) { return address.substr(0, address.find('#')); };
  if (page(uri) != page(record.local_navigation)) return false;
  record.local_navigation.clear();
  return true;
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// What one download keeps from its start to its end; the web view may be gone by then.
struct DownloadWatch {
  DownloadHandler handler;
  std::string url;
  std::string path;
  bool failed = false;
};

std::string proposed_destination(const char* suggested_name) {
  if (!suggested_name || !*suggested_name) return {};
  char* name = g_path_get_basename(suggested_name);
  std::string destination = download_folder() / name;
  g_free(name);
  return destination;
}

// WebKit deletes the destination when a download fails, also a file that was there before
// and made it fail. So the destination is first created here, empty and exclusively: WebKit
// only ever replaces or deletes a file of its own download, and a taken name fails at once.
bool reserve(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

gboolean on_decide_destination(WebKitDownload* download, const char*, DownloadWatch* watch) {
  assert_gui_thread();
  // The name the server gave (Content-Disposition), not WebKit's guess from the URL: the
  // handler makes its own from the URL, and WebKit's keeps characters a file name should not.
  WebKitURIResponse* response = webkit_download_get_response(download);
  DownloadEvent event{DownloadEvent::Kind::Requested, watch->url,
                      proposed_destination(response ? webkit_uri_response_get_suggested_filename(response)
                                                    : nullptr),
                      false};
  char* uri = watch->handler(event) ? g_filename_to_uri(event.path.c_str(), nullptr, nullptr)
                                    : nullptr;
  if (!uri || !reserve(event.path)) {  // refused, not an absolute path, or taken
    g_free(uri);
    webkit_download_cancel(download);
    return TRUE;
  }
  watch->path = event.path;
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_finished(WebKitDownload*, DownloadWatch* watch) {
  assert_gui_thread();
  DownloadEvent event{DownloadEvent::Kind::Finished, watch->url,
                      watch->failed ? std::string() : watch->path, !watch->failed};
  watch->handler(event);
}

}  // namespace

std::expected<void, std::string> Application::Impl::create_context() {
  assert_gui_thread();
  const std::string& identifier = config.identity.identifier;
  if (identifier.empty()) return std::unexpected("the configuration names no application identifier");
  WebKitWebsiteDataManager* manager = data_manager(identifier);
  context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  const std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<Impl*>(self)->serve_local_page(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                     static_cast<Impl*>(self)->start_download(download);
                   }),
                   this);
  return {};
}

void Application::Impl::serve_local_page(WebKitURISchemeRequest* request) {
  assert_gui_thread();
  // Any page may ask for the local scheme; only the windows built for local pages get it,
  // and only for the local page they are going to or showing, not a web page they went on to.
  WindowRecord* record = find(webkit_uri_scheme_request_get_web_view(request));
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!record || !record->serves_local || !(record->local_document || awaited(*record, uri))) {
    finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED,
                      "local pages are not served to this page");
    return;
  }
  auto asset = config.assets.serve(uri, local_origin());
  if (!asset) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, asset.error());
    return;
  }
  const auto size = static_cast<gint64>(asset->bytes.size());
  auto* text = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer t) { delete static_cast<std::string*>(t); }, text);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  // Pages see the type in the headers too, as from any server.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset->content_type.c_str());
  // For the web engine's own checks too: no other origin frames a local page or loads its
  // assets, should a request reach here through a window that has not yet moved on.
  soup_message_headers_replace(headers, "Content-Security-Policy", std::string(kLocalPolicy).c_str());
  soup_message_headers_replace(headers, "Cross-Origin-Resource-Policy", "same-origin");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void Application::Impl::start_download(WebKitDownload* download) {
  assert_gui_thread();
  const WindowRecord* record = find(webkit_download_get_web_view(download));
  // Without a rule of the window's own the proposed destination is kept, still reserved here:
  // WebKit's own choice would delete a file of that name.
  DownloadHandler rule = record && record->on_download
                             ? record->on_download
                             : [](DownloadEvent&) { return true; };
  auto* watch = new DownloadWatch{std::move(rule),
                                  webkit_uri_request_get_uri(webkit_download_get_request(download)),
                                  {}, false};
  g_object_set_data_full(G_OBJECT(download), "orvix-download", watch,
                         [](gpointer w) { delete static_cast<DownloadWatch*>(w); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
  g_signal_connect(download, "failed",
                   G_CALLBACK(+[](WebKitDownload*, GError*, DownloadWatch* w) { w->failed = true; }),
                   watch);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), watch);
}

}  // namespace orvix::platform
