// The shell's windows as setup builds them, in this test process, with a loopback server's
// pages as the server's web application: the server's grant, the notification shim, popups,
// the navigation rule, downloads and the tray's badge. Links handed to the desktop go to a
// handler of the test's own that writes them down. Each test wants a process of its own, as
// CTest runs them: GLib keeps the user's folders and default applications of the first HOME it
// sees, and the popup numbers count on through the process.
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "platform/services/notifications.hpp"
#include "platform/tests/notification_service.hpp"
#include "src/shell/invoke_handler.hpp"
#include "src/desktop/main_window.hpp"
#include "src/shell/setup.hpp"
#include "src/desktop/tray.hpp"
#include "src/tests/shell_fixture.hpp"
#include "src/tests/tray_watcher.hpp"
#include "sync/tests/http_responder.hpp"

namespace orvix::shell {
namespace {

using nlohmann::json;
using platform::Application;

// The desktop id the launcher badge addresses: the installed desktop entry's.
const std::string kLauncherEntry = "application://Orvix Desktop.desktop";

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The server's web application on a loopback server, stored as the server; the pages reach
// the "/" of the server, another origin is the same server under the name localhost.
struct ServerShell : Shell {
  testing::PageServer server;
  std::string other_origin;
  std::filesystem::path opened_file = folders.home() / "opened.txt";

  ServerShell() {
    other_origin = "http://localhost:" + server.origin().substr(server.origin().rfind(':') + 1);
    write(data("settings.json"), json{{"serverUrl", server.origin()}}.dump());
    register_opener_handler();
  }

  // The desktop's default application for web, telephony and mail links.
  void register_opener_handler() {
    const auto handler = folders.home() / "handler";
    write(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_file.string() + "'\n");
    chmod(handler.c_str(), 0755);
    const std::string schemes[] = {"http", "https", "tel", "mailto", "file", "ftp"};
    std::string types, defaults = "[Default Applications]\n";
    for (const auto& scheme : schemes) {
      types += "x-scheme-handler/" + scheme + ";";
      defaults += "x-scheme-handler/" + scheme + "=orvix-test-opener.desktop\n";
    }
    write(folders.home() / ".local/share/applications/orvix-test-opener.desktop",
          "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + handler.string() +
              " %u\nMimeType=" + types + "\n");
    write(folders.home() / ".config/mimeapps.list", defaults);
  }

  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(opened_file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Setup as the program runs it, then lets the main window's pages open windows from script.
  void real_setup(std::function<void(Application&)> then = {}) {
    builder.setup([then = std::move(then)](Application& app) -> std::expected<void, std::string> {
      if (auto done = setup(app); !done) return done;
      testing::allow_scripted_windows("Orvix Desktop");
      if (then) then(app);
      return {};
    });
  }
};

std::string with_report(const testing::PageServer& server, const std::string& script) {
  return testing::page_with_script(testing::report_function(server) + script);
}

TEST(ShellWindows, TheServersPagesGetTheirGrantAndTheShimAndNothingElseDoes) {
  ServerShell shell;
  std::vector<json> notified;
  shell.builder.on_command([&](Application& app, platform::CommandCall& call) {
    if (call.command != "notify") return invoke_handler(app, call);
    notified.push_back(call.args);
    call.responder.resolve(nullptr);
    return true;
  });
  shell.server.page("/", with_report(shell.server, R"(
    (async () => {
      const d = Object.getOwnPropertyDescriptor(window, '__ORVIX_DESKTOP__');
      const before = window.__ORVIX_DESKTOP__;
      try { window.__ORVIX_DESKTOP__ = {version: 'other'}; } catch (e) {}
      let called = 'not called';
      const withCallback = await Notification.requestPermission((permission) => { called = permission; });
      const first = new Notification('first');
      new Notification('second', {body: 'the body'});
      new Notification(3, {body: null});
      const shim = {writable: d.writable, configurable: d.configurable,
                    frozen: Object.isFrozen(d.value), version: d.value.version,
                    kept: window.__ORVIX_DESKTOP__ === before,
                    permission: Notification.permission,
                    asked: await Notification.requestPermission(), called, withCallback,
                    title: first.title, body: first.body, onclick: first.onclick,
                    dispatched: first.dispatchEvent(new Event('x'))};
      const bridge = window.__ORVIX_BRIDGE__;
      const answer = (c) => bridge.invoke(c, {}).then(() => 'answered', (e) => String(e));
      const results = {get_settings: await answer('get_settings'),
                       set_autostart: await answer('set_autostart'),
                       desktop_ping: await answer('desktop_ping'),
                       listen: await bridge.listen('test:event', () => {}).then(() => 'ok')};
      report({who: 'main', shim, results});
    })();)") + "<iframe src='" + shell.other_origin + "/frame.html'></iframe>");
  shell.server.page("/frame.html", with_report(shell.server, R"(
    report({who: 'frame', bridge: typeof window.__ORVIX_BRIDGE__,
            desktop: '__ORVIX_DESKTOP__' in window,
            notification: typeof Notification === 'function' ? Notification.name : 'none'});)"));
  // A window on the local page with the same script as the main window gets: it stays out.
  shell.real_setup([&](Application& app) {
    platform::WindowConfig local;
    local.label = "local";
    local.title = "local";
    local.url = platform::WebViewUrl::local("index.html");
    local.init_script = notification_shim("0.1.0") + testing::report_function(shell.server) +
                        "report({who: 'local', desktop: '__ORVIX_DESKTOP__' in window, "
                        "notification: typeof Notification === 'function' ? Notification.name : 'none'});";
    ASSERT_TRUE(app.create_window(std::move(local)));
  });
  ASSERT_TRUE(testing::run_until_reports(shell.builder, shell.server, 3));

  std::map<std::string, json> by_who;
  for (const json& r : shell.server.reports()) by_who[r["who"].get<std::string>()] = r;
  EXPECT_EQ(by_who["main"]["shim"],
            json({{"writable", false}, {"configurable", false}, {"frozen", true},
                  {"version", "0.1.0"}, {"kept", true}, {"permission", "granted"},
                  {"asked", "granted"}, {"called", "granted"}, {"withCallback", "granted"},
                  {"title", "first"}, {"body", ""}, {"onclick", nullptr},
                  {"dispatched", false}}));
  const json results = by_who["main"]["results"];
  EXPECT_EQ(results["get_settings"], "Command get_settings not allowed by ACL");
  EXPECT_EQ(results["set_autostart"], "Command set_autostart not allowed by ACL");
  EXPECT_NE(results["desktop_ping"], "Command desktop_ping not allowed by ACL") << "granted";
  EXPECT_EQ(results["listen"], "ok");
  // One notify call per construction.
  EXPECT_EQ(notified, (std::vector<json>{{{"title", "first"}, {"body", ""}},
                                         {{"title", "second"}, {"body", "the body"}},
                                         {{"title", "3"}, {"body", ""}}}));
  EXPECT_EQ(by_who["frame"], json({{"who", "frame"}, {"bridge", "undefined"}, {"desktop", false},
                                   {"notification", "Notification"}}));
  EXPECT_EQ(by_who["local"], json({{"who", "local"}, {"desktop", false},
                                   {"notification", "Notification"}}));
}

// A webmail raises its notifications in the callback of requestPermission. Their texts reach
// the desktop as text: a lone surrogate of the page's strings as U+FFFD, and the body's markup
// escaped for a service that would render it, as it is for one that would not. The page also
// calls notify itself and reports the answer, so that a refused call or a callback never
// called fails the test.
TEST(ShellWindows, NotificationsOfThePermissionCallbackReachTheDesktopAsText) {
  const std::string body = R"(<a href="https://x.example/">Re: lunch</a> & <img src=x.png>)";
  for (const bool markup : {true, false}) {
    SCOPED_TRACE(markup ? "a service that renders markup" : "a service of plain text");
    ServerShell shell;
    testing::TestNotificationService service(
        "", markup ? std::vector<std::string>{"body", "body-markup"} : std::vector<std::string>{"body"});
    shell.server.page("/", with_report(shell.server, R"(
      (async () => {
        let called = null;
        await Notification.requestPermission(function (permission) {
          new Notification('New mail \ud800', {body: '\udc00 ' + ')" + body + R"('});
          called = window.__ORVIX_BRIDGE__.invoke('notify', {title: 'Called \udbff'})
                       .then(JSON.stringify, String).then((answer) => ({permission, answer}));
        });
        report(called ? await called : 'not called');
      })();)"));
    shell.real_setup();
    ASSERT_TRUE(testing::run_until_reports(shell.builder, shell.server, 1));
    ASSERT_EQ(shell.server.reports()[0], json({{"permission", "granted"}, {"answer", "null"}}));

    const std::string name = platform::Notifications::executable_name();
    const auto call = [&](const std::string& title, const std::string& text) {
      return "('" + name + "', uint32 0, '" + name + "', '" + title + "', '" + text +
             "', @as [], @a{sv} {}, -1)";
    };
    const std::string sent =
        markup ? R"(&lt;a href="https://x.example/"&gt;Re: lunch&lt;/a&gt; &amp; &lt;img src=x.png&gt;)"
               : body;
    auto calls = service.wait_for(2);
    std::ranges::sort(calls);
    EXPECT_EQ(calls, (std::vector<std::string>{call("Called \uFFFD", ""),
                                               call("New mail \uFFFD", "\uFFFD " + sent)}));
  }
}

TEST(ShellWindows, SameOriginWindowsBecomePopupsAndOtherAddressesGoToTheDesktop) {
  ServerShell shell;
  shell.server.page("/", with_report(shell.server, R"(
    report({who: 'opener',
            first: window.open('/popup.html?first') !== null,
            second: window.open('/popup.html?second', '', 'width=700,height=650') !== null,
            other: window.open(')" + shell.other_origin + R"(/elsewhere') === null,
            blank: window.open('about:blank') === null,
            script: window.open('javascript:void 0') === null});)"));
  // A popup keeps the web view's own notification interface: nothing of the shim reaches it.
  shell.server.page("/popup.html", with_report(shell.server, R"(
    report({who: 'popup' + location.search, desktop: '__ORVIX_DESKTOP__' in window,
            notification: typeof Notification === 'function' ? Notification.name : 'none'});)"));
  Application* app = nullptr;
  shell.real_setup([&](Application& a) {
    app = &a;
    testing::once([&] { return shell.server.reports().size() == 3 && !shell.opened().empty(); },
                  [&] { app->exit(0); });
  });
  const auto ran = testing::run(shell.builder);
  ASSERT_TRUE(ran);

  EXPECT_EQ(shell.server.reports()[0],
            json({{"who", "opener"}, {"first", true}, {"second", true},
                  {"other", true}, {"blank", true}, {"script", true}}));
  std::set<std::string> who;
  for (const json& r : shell.server.reports()) {
    who.insert(r["who"].get<std::string>());
    if (r["who"] == "opener") continue;
    EXPECT_EQ(r["desktop"], false) << r;
    EXPECT_EQ(r["notification"], "Notification") << r;
  }
  EXPECT_EQ(who, (std::set<std::string>{"opener", "popup?first", "popup?second"}));
  EXPECT_EQ(shell.opened(), std::vector<std::string>{shell.other_origin + "/elsewhere"});
  EXPECT_TRUE(ran->window("popup-0"));
  EXPECT_TRUE(ran->window("popup-1"));
  EXPECT_FALSE(ran->window("popup-2")) << "about:blank or javascript: opened a popup";
  const auto second = testing::find_window("Orvix");
  ASSERT_TRUE(second);
}

// A JavaScript string of the text, safe inside an inline script.
std::string script_string(const std::string& text) {
  std::string quoted = json(text).dump();
  for (auto at = quoted.find("</"); at != std::string::npos; at = quoted.find("</", at)) {
    quoted.replace(at, 2, "<\\/");
  }
  return quoted;
}

TEST(ShellWindows, TheMainWindowStaysOnWebPagesAndHandsMailAndTelephonyLinksOn) {
  ServerShell shell;
  const std::string data_page =
      "data:text/html,<script>fetch('" + shell.server.url("/report") +
      "', {method: 'POST', mode: 'no-cors', body: '{\"who\": \"data page\"}'})</script>";
  shell.server.page("/", with_report(shell.server, R"(
    const bridge = window.__ORVIX_BRIDGE__;
    let took;
    const pending = new Promise((resolve) => { took = resolve; });
    const listening = bridge.listen('desktop:pending',
                                    () => bridge.invoke('desktop_ready', {}).then(took, took));
    const frames = [];
    const tries = ['tel:+4912345', 'file:///etc/hostname', )" + script_string(data_page) + R"(,
                   'ftp://example.org/x', 'mailto:someone@example.org'];
    function next() {
      if (!tries.length) {
        return pending.then((queued) =>
            report({who: 'main', frames: frames.sort(), at: location.pathname, queued}));
      }
      location.href = tries.shift();
      setTimeout(next, 300);  // a refused navigation leaves the page running
    }
    window.addEventListener('message', (e) => {
      frames.push(e.data);
      if (frames.length === 2) listening.then(next);
    });
    const srcdoc = document.createElement('iframe');
    srcdoc.srcdoc = "<script>parent.postMessage('srcdoc', '*')<\/script>";
    document.body.appendChild(srcdoc);
    const blob = document.createElement('iframe');
    blob.src = URL.createObjectURL(new Blob(["<script>parent.postMessage('blob', '*')<\/script>"],
                                            {type: 'text/html'}));
    document.body.appendChild(blob);)"));
  shell.real_setup();
  ASSERT_TRUE(testing::run_until_reports(shell.builder, shell.server, 1));
  // The mail link became a pending action for the page to collect.
  const json mail = {{"path", "/mail"},
                     {"state", {{"compose", {{"to", "someone@example.org"}, {"subject", ""},
                                             {"body", ""}, {"cc", ""}, {"bcc", ""}}}}}};
  EXPECT_EQ(shell.server.reports()[0],
            json({{"who", "main"}, {"frames", {"blob", "srcdoc"}}, {"at", "/"},
                  {"queued", {{"pending", {mail}}}}}));
  // The handler runs as a process of its own.
  ASSERT_TRUE(testing::eventually([&] { return !shell.opened().empty(); }));
  EXPECT_EQ(shell.opened(), std::vector<std::string>{"tel:+4912345"});
}

// The web view cannot tell the main frame's navigations from a frame's: a page that takes the
// main frame to an address a frame may have (about:blank, a blob: of its own) comes back to
// the server's page.
TEST(ShellWindows, TheMainWindowComesBackToTheServerFromABlankOrABlobPage) {
  ServerShell shell;
  shell.server.page("/", with_report(shell.server, R"(
    const visit = Number(sessionStorage.getItem('visit') || 0) + 1;
    sessionStorage.setItem('visit', String(visit));
    report({visit, at: location.href}).then(() => {
      if (visit === 1) location.href = 'about:blank';
      if (visit === 2) {
        location.href = URL.createObjectURL(new Blob(['<p>a page of its own</p>'], {type: 'text/html'}));
      }
    });)"));
  shell.real_setup();
  ASSERT_TRUE(testing::run_until_reports(shell.builder, shell.server, 3));
  const std::string start = shell.server.url("/");
  EXPECT_EQ(shell.server.reports(), (std::vector<json>{{{"visit", 1}, {"at", start}},
                                                       {{"visit", 2}, {"at", start}},
                                                       {{"visit", 3}, {"at", start}}}));
}

// A page that leaves for about:blank on every load is brought back at once the first time,
// then after ever longer waits: in five seconds it loads a handful of times, not at network
// speed.
TEST(ShellWindows, APageThatAlwaysLeavesIsNotReloadedAtNetworkSpeed) {
  ServerShell shell;
  shell.server.page("/", with_report(shell.server, R"(
    const visit = Number(sessionStorage.getItem('visit') || 0) + 1;
    sessionStorage.setItem('visit', String(visit));
    report({visit}).then(() => { location.href = 'about:blank'; });)"));
  shell.real_setup([](Application& app) {
    app.post_after(std::chrono::seconds(5), [&app] { app.exit(0); });
  });
  ASSERT_TRUE(testing::run(shell.builder));
  // At 0 s, at once, then about 1 s and 3 s later; a slow machine may see fewer.
  EXPECT_GE(shell.server.reports().size(), 2u);
  EXPECT_LE(shell.server.reports().size(), 5u);
}

// What the main window's web view did, by its own signals: the addresses whose loads failed
// and those of the documents that came, the web view's pages about a failure among them.
struct MainViewLoads {
  std::vector<std::string> failed;
  std::vector<std::string> committed;
  std::function<void()> on_error_page;  // once such a page has loaded
  bool after_failure = false;
  bool error_page = false;

  void watch(WebKitWebView* view) {
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                    gpointer data) -> gboolean {
                       auto* loads = static_cast<MainViewLoads*>(data);
                       loads->failed.emplace_back(uri ? uri : "");
                       loads->after_failure = true;
                       return FALSE;
                     }),
                     this);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* loading, WebKitLoadEvent event, gpointer data) {
                       auto* loads = static_cast<MainViewLoads*>(data);
                       if (event == WEBKIT_LOAD_COMMITTED) {
                         const char* uri = webkit_web_view_get_uri(loading);
                         loads->committed.emplace_back(uri ? uri : "");
                         loads->error_page = std::exchange(loads->after_failure, false);
                       } else if (event == WEBKIT_LOAD_FINISHED && std::exchange(loads->error_page, false) &&
                                  loads->on_error_page) {
                         loads->on_error_page();
                       }
                     }),
                     this);
  }
};

// A server address whose port refuses every connection, as one whose server is down does.
struct DownServer {
  testing::LoopbackListener port = testing::listen_on_loopback(false);
  std::string url = "http://127.0.0.1:" + std::to_string(port.port) + "/";
  ~DownServer() { ::close(port.socket); }
};

// A TLS server on loopback whose certificate nobody signed: the web view refuses it.
struct SelfSignedServer {
  testing::TempFolder folder;
  SoupServer* server = nullptr;
  std::string url;

  SelfSignedServer() {
    const auto key = folder.path() / "key.pem", cert = folder.path() / "cert.pem";
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '" +
                             key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &error);
    EXPECT_TRUE(certificate) << (error ? error->message : "");
    server = soup_server_new("tls-certificate", certificate, nullptr);
    if (certificate) g_object_unref(certificate);
    EXPECT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_HTTPS, &error))
        << (error ? error->message : "");
    GSList* uris = soup_server_get_uris(server);
    url = "https://127.0.0.1:" + std::to_string(uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0) + "/";
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    g_clear_error(&error);
  }
  ~SelfSignedServer() { g_object_unref(server); }
};

// A server page that cannot be had is tried again after growing waits (2 s, then 4 s), until
// a page comes: the server's once it is up, or another one that the window was sent to. A
// certificate that the web view refuses is not tried again. Each case runs for five seconds.
TEST(ShellWindows, AFailedLoadOfTheServersPageIsTriedAgainUntilAPageComes) {
  enum class Server { Down, ComesUp, Elsewhere, RefusedCertificate };
  const struct {
    std::string what;
    Server server;
    std::size_t fewest, most;  // failed loads of the server's page
  } cases[] = {
      {"down all along: tried again after 2 s, not at network speed", Server::Down, 2, 3},
      {"up after the first failure: its page once, no more tries", Server::ComesUp, 1, 1},
      {"the window sent elsewhere after the first failure", Server::Elsewhere, 1, 1},
      {"a refused certificate", Server::RefusedCertificate, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerShell shell;
    DownServer down;
    testing::HttpResponder late(
        [](const std::string&) {
          return std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 11\r\n"
                             "Connection: close\r\n\r\n<p>up</p>\r\n");
        },
        false, testing::HttpResponder::Start::Down);
    std::optional<SelfSignedServer> tls;
    std::string page = down.url;
    if (c.server == Server::ComesUp) page = late.url() + "/";
    if (c.server == Server::RefusedCertificate) page = tls.emplace().url;
    write(shell.data("settings.json"), json{{"serverUrl", page}}.dump());
    shell.server.page("/", "<p>elsewhere</p>");
    const std::string elsewhere = shell.other_origin + "/";

    MainViewLoads loads;
    shell.real_setup([&](Application& app) {
      loads.watch(testing::web_view("Orvix Desktop"));
      loads.on_error_page = [&] {
        if (loads.failed.size() != 1) return;
        if (c.server == Server::ComesUp) late.come_up();
        if (c.server == Server::Elsewhere) (void)app.window("main")->load(platform::WebViewUrl::remote(elsewhere));
      };
      app.post_after(std::chrono::seconds(5), [&app] { app.exit(0); });
    });
    ASSERT_TRUE(testing::run(shell.builder));

    const auto failed = static_cast<std::size_t>(std::ranges::count(loads.failed, page));
    EXPECT_GE(failed, c.fewest);
    EXPECT_LE(failed, c.most);
    EXPECT_EQ(loads.failed.size(), failed);
    const auto asked = std::ranges::count_if(late.requests(), [](const std::string& head) {
      return head.starts_with("GET / ");
    });
    EXPECT_EQ(asked, c.server == Server::ComesUp ? 1 : 0);
    EXPECT_EQ(std::ranges::count(loads.committed, elsewhere), c.server == Server::Elsewhere ? 1 : 0);
  }
}

// This process on a network of its own, loopback up and no route out, so that the desktop's
// network monitor reports the network gone; a default route brings it back. Root needs only
// the network namespace; anyone else a user namespace too, made while there is one thread.
std::expected<void, std::string> own_network() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(uid == 0 ? CLONE_NEWNET : CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    return std::unexpected(std::string("no network namespace: ") + std::strerror(errno));
  }
  if (uid != 0) {
    const std::pair<const char*, std::string> maps[] = {
        {"/proc/self/setgroups", "deny"},
        {"/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1"},
        {"/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"}};
    for (const auto& [file, line] : maps) std::ofstream(file) << line;
  }
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq loopback{};
  std::strcpy(loopback.ifr_name, "lo");
  const bool up = ioctl(socket, SIOCGIFFLAGS, &loopback) == 0 &&
                  (loopback.ifr_flags |= IFF_UP, ioctl(socket, SIOCSIFFLAGS, &loopback) == 0);
  ::close(socket);
  if (!up) return std::unexpected(std::string("loopback stays down: ") + std::strerror(errno));
  return {};
}

bool add_default_route() {
  rtentry route{};
  for (sockaddr* any : {&route.rt_dst, &route.rt_genmask}) any->sa_family = AF_INET;
  route.rt_flags = RTF_UP;
  char device[] = "lo";
  route.rt_dev = device;
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool added = ioctl(socket, SIOCADDRT, &route) == 0;
  ::close(socket);
  return added;
}

// The desktop's network monitor, for real: the network comes back while the server's page
// waits for its next try, and the window loads it again in the monitor's own signal.
TEST(ShellWindows, WhenTheNetworkComesBackTheFailedPageIsLoadedAgainAtOnce) {
  // First: before this process has threads.
  const auto network = own_network();
  ASSERT_TRUE(network) << network.error();
  ServerShell shell;
  DownServer down;
  write(shell.data("settings.json"), json{{"serverUrl", down.url}}.dump());

  struct Seen {
    WebKitWebView* view = nullptr;
    Application* app = nullptr;
    int back = 0;  // reports that the network is there
    bool loading_before = false;
    bool loading_after = false;
    std::string loading;
  } seen;
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  EXPECT_FALSE(g_network_monitor_get_network_available(monitor));
  // Before the window's handler, which the window connects when it is built, and after it.
  g_signal_connect(monitor, "network-changed",
                   G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
                     auto* at = static_cast<Seen*>(data);
                     if (available && at->view) at->loading_before = webkit_web_view_is_loading(at->view);
                   }),
                   &seen);
  g_signal_connect_after(monitor, "network-changed",
                         G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
                           auto* at = static_cast<Seen*>(data);
                           if (!available || !at->view) return;
                           ++at->back;
                           at->loading_after = webkit_web_view_is_loading(at->view);
                           at->loading = webkit_web_view_get_uri(at->view);
                           at->app->exit(0);
                         }),
                         &seen);
  MainViewLoads loads;
  shell.real_setup([&](Application& app) {
    seen.view = testing::web_view("Orvix Desktop");
    seen.app = &app;
    loads.watch(seen.view);
    // The next try is 2 s away.
    loads.on_error_page = [&] {
      if (loads.failed.size() == 1) {
        EXPECT_TRUE(add_default_route()) << std::strerror(errno);
      }
    };
  });
  ASSERT_TRUE(testing::run(shell.builder));
  g_signal_handlers_disconnect_by_data(monitor, &seen);

  EXPECT_EQ(seen.back, 1);
  EXPECT_FALSE(seen.loading_before);
  EXPECT_TRUE(seen.loading_after);
  EXPECT_EQ(seen.loading, down.url);
  EXPECT_EQ(loads.failed, std::vector<std::string>{down.url});
}

// Each download in a frame of its own: a second download in one frame would cancel the first.
std::string download_page(const std::vector<std::string>& paths) {
  std::string page;
  for (const auto& path : paths) page += "<iframe src='" + path + "'></iframe>";
  return page;
}

void serve_download(testing::PageServer& server, const std::string& path, const std::string& name,
                    const std::string& body = "") {
  // A download without a name of the server's gets one from its URL.
  std::map<std::string, std::string> headers{
      {"Content-Disposition", name.empty() ? "attachment" : "attachment; filename=\"" + name + "\""}};
  server.page(path, body.empty() ? "new bytes of " + path : body, "application/octet-stream",
              headers);
}

std::map<std::string, std::string> files_in(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = base::read_file(entry.path()).value_or("?");
  }
  return files;
}

TEST(ShellWindows, DownloadsTakeFreeNamesInTheDownloadFolderAndTellTheDesktop) {
  for (const bool notifications : {true, false}) {
    SCOPED_TRACE(notifications ? "notifications on" : "notifications off");
    ServerShell shell;
    testing::TestNotificationService service;
    write(shell.data("settings.json"),
          json{{"serverUrl", shell.server.origin()}, {"notifications", notifications}}.dump());
    const auto downloads = shell.folders.home() / "Downloads";
    write(shell.folders.home() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    g_reload_user_special_dirs_cache();
    std::filesystem::create_directories(downloads);
    std::map<std::string, std::string> expected;
    for (const char* kept : {"report.pdf", ".bashrc", "archive.tar.gz", "full.bin"}) {
      write(downloads / kept, "kept");
      expected[kept] = "kept";
    }
    for (int i = 1; i <= 999; ++i) {
      write(downloads / ("full (" + std::to_string(i) + ").bin"), "kept");
      expected["full (" + std::to_string(i) + ").bin"] = "kept";
    }
    serve_download(shell.server, "/d/1/report.pdf", "report.pdf");
    serve_download(shell.server, "/d/2/report.pdf", "report.pdf");
    serve_download(shell.server, "/d/.bashrc", "");
    serve_download(shell.server, "/d/archive", "archive.tar.gz");
    // Under either form of the path, whichever the page server sees.
    for (const char* path : {"/d/a%2Fb%5Cc", "/d/a/b\\c"}) {
      serve_download(shell.server, path, "", "new bytes of b_c");
    }
    serve_download(shell.server, "/d/full", "full.bin");
    // Longer than a file name can be: the file system would refuse it.
    const std::string long_stem(300, 'x');
    serve_download(shell.server, "/d/long", long_stem + ".pdf");
    shell.server.page("/", download_page({"/d/1/report.pdf", "/d/2/report.pdf", "/d/.bashrc",
                                          "/d/archive", "/d/a%2Fb%5Cc", "/d/full", "/d/long"}));
    std::size_t finished = 0;
    Application* app = nullptr;
    shell.real_setup([&](Application& a) {
      app = &a;
      testing::on_download_finished("Orvix Desktop", [&] {
        // Once all are done, a notification of the test's own: the runtime sends them in
        // order, so when it has arrived every earlier one has too.
        if (++finished == 7) app->service<platform::Notifications>()->notify("control", std::nullopt);
      });
      testing::once(
          [&] {
            return !service.calls().empty() && service.calls().back().find("'control'") !=
                                                   std::string::npos;
          },
          [&] { app->exit(0); });
    });
    ASSERT_TRUE(testing::run(shell.builder));

    expected["report (1).pdf"] = "new bytes of /d/1/report.pdf";
    expected["report (2).pdf"] = "new bytes of /d/2/report.pdf";
    auto files = files_in(downloads);
    // The two report.pdf downloads may take their numbers in either order.
    if (files["report (1).pdf"] == "new bytes of /d/2/report.pdf") {
      std::swap(expected["report (1).pdf"], expected["report (2).pdf"]);
    }
    expected[".bashrc (1)"] = "new bytes of /d/.bashrc";
    expected["archive.tar (1).gz"] = "new bytes of /d/archive";
    expected["b_c"] = "new bytes of b_c";
    expected[long_stem.substr(0, 240) + ".pdf"] = "new bytes of /d/long";
    EXPECT_EQ(files, expected) << "every existing file is kept as it was";

    std::multiset<std::string> bodies;
    for (const auto& call : service.calls()) {
      if (call.find("'Download finished'") == std::string::npos) continue;
      bodies.insert(call.substr(call.find("'Download finished', '") + 22));
    }
    if (notifications) {
      // The failed download tells nothing.
      EXPECT_EQ(bodies, (std::multiset<std::string>{
                            "report (1).pdf', @as [], @a{sv} {}, -1)",
                            "report (2).pdf', @as [], @a{sv} {}, -1)",
                            ".bashrc (1)', @as [], @a{sv} {}, -1)",
                            "archive.tar (1).gz', @as [], @a{sv} {}, -1)",
                            "b_c', @as [], @a{sv} {}, -1)",
                            long_stem.substr(0, 120) + "', @as [], @a{sv} {}, -1)"}));
    } else {
      EXPECT_TRUE(bodies.empty());
    }
  }
}

TEST(ShellWindows, TheBadgeChangesTheTrayIconItsTitleAndTheLauncherCount) {
  Shell shell;
  testing::TrayWatcher watcher;
  Application* app = nullptr;
  std::thread desktop;
  struct Seen {
    std::string icon, title, launcher;
  };
  std::vector<Seen> seen;
  shell.builder.setup([&](Application& a) -> std::expected<void, std::string> {
    app = &a;
    if (auto done = setup(a); !done) return done;
    // The desktop's side reads the tray over the bus, which the GUI thread serves.
    desktop = std::thread([&] {
      const auto item = watcher.wait_for_item();
      if (!item) return (void)app->exit(1);
      const auto look = [&] {
        seen.push_back({watcher.property(*item, "IconName"), watcher.property(*item, "Title"),
                        watcher.last_launcher_update()});
      };
      look();
      for (std::uint32_t count : {5u, 0u}) {
        app->run_on_gui_thread([&] { ASSERT_TRUE(update_badge(*app, count)); });
        const std::string title = count ? "Orvix — 5 unread" : "Orvix";
        const std::string launcher = kLauncherEntry + (count ? " 5 true" : " 0 false");
        testing::eventually([&] {
          return watcher.property(*item, "Title") == title &&
                 watcher.last_launcher_update() == launcher;
        });
        look();
      }
      app->exit(0);
    });
    return {};
  });
  ASSERT_TRUE(testing::run(shell.builder));
  desktop.join();

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].title, "Orvix");
  EXPECT_EQ(seen[1].title, "Orvix — 5 unread");
  EXPECT_NE(seen[1].icon, seen[0].icon);
  EXPECT_EQ(seen[1].launcher, kLauncherEntry + " 5 true");
  EXPECT_EQ(seen[2].title, "Orvix");
  EXPECT_EQ(seen[2].icon, seen[0].icon);
  EXPECT_EQ(seen[2].launcher, kLauncherEntry + " 0 false");
}

TEST(ShellWindows, TheDriveSyncEntriesCanBeRewrittenFromAnotherThread) {
  Shell shell;
  testing::TrayWatcher watcher;
  Application* app = nullptr;
  std::thread worker;
  std::vector<testing::TrayMenuEntry> before, after;
  shell.builder.setup([&](Application& a) -> std::expected<void, std::string> {
    app = &a;
    if (auto done = setup(a); !done) return done;
    // As the drive sync's worker does: each change waits for the GUI thread to make it.
    worker = std::thread([&] {
      const auto item = watcher.wait_for_item();
      if (!item) return (void)app->exit(1);
      testing::eventually([&] { return (before = watcher.menu(*item)).size() == 9; });
      const auto* items = app->state<SyncTrayItems>();
      EXPECT_TRUE(items->status.set_text("Drive sync: Syncing\u2026"));
      EXPECT_TRUE(items->now.set_enabled(true));
      EXPECT_TRUE(items->pause.set_text("Resume sync"));
      testing::eventually([&] {
        after = watcher.menu(*item);
        return testing::entry_labelled(after, "Resume sync").has_value();
      });
      app->exit(0);
    });
    return {};
  });
  ASSERT_TRUE(testing::run(shell.builder));
  worker.join();
  ASSERT_TRUE(testing::entry_labelled(before, "Drive sync: not set up"));
  EXPECT_FALSE(testing::entry_labelled(before, "Sync now")->enabled);
  ASSERT_TRUE(testing::entry_labelled(after, "Drive sync: Syncing\u2026"));
  EXPECT_FALSE(testing::entry_labelled(after, "Drive sync: Syncing\u2026")->enabled);
  EXPECT_TRUE(testing::entry_labelled(after, "Sync now")->enabled);
  EXPECT_FALSE(testing::entry_labelled(after, "Resume sync")->enabled);
}

TEST(ShellWindows, SetupFallsBackToTheLocalPageOnceAndKeepsTheGrant) {
  struct Case {
    std::string what;
    std::string settings;  // settings.json
    bool main_taken;       // a window "main" exists before setup, so no build of it succeeds
    std::string error;     // setup's, empty: success
    std::string diagnostics;
    bool granted;
  } cases[] = {
      {"no server", "{}", false, "", "", false},
      {"an unusable stored server", R"({"serverUrl": "ftp://example.org"})", false, "",
       "ignoring invalid stored serverUrl ftp://example.org: ", false},
      {"no main window without a server", "{}", true, "a window labelled main already exists", "",
       false},
      {"no main window with a server", R"({"serverUrl": "https://example.org"})", true,
       "a window labelled main already exists",
       "main window build failed: a window labelled main already exists — falling back to the "
       "setup page\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Shell shell;
    write(shell.data("settings.json"), c.settings);
    std::string error, diagnostics;
    bool granted = false;
    shell.builder.setup([&](Application& app) -> std::expected<void, std::string> {
      if (c.main_taken) {
        platform::WindowConfig taken;
        taken.label = "main";
        taken.url = platform::WebViewUrl::local("index.html");
        EXPECT_TRUE(app.create_window(std::move(taken)));
      }
      ::testing::internal::CaptureStderr();
      auto done = setup(app);
      diagnostics = ::testing::internal::GetCapturedStderr();
      error = done ? "" : done.error();
      granted = std::ranges::any_of(app.access_table().allowed()["desktop_ping"],
                                    &platform::AllowedCommand::remote);
      app.exit(0);
      return {};
    });
    ASSERT_TRUE(testing::run(shell.builder));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(diagnostics.substr(0, c.diagnostics.size()), c.diagnostics);
    if (c.diagnostics.empty()) {
      EXPECT_EQ(diagnostics, "");
    }
    EXPECT_EQ(granted, c.granted);
  }
}

}  // namespace
}  // namespace orvix::shell
