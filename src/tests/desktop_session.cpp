/*
 * Runs the program under test in an isolated desktop: a private dbus-daemon and Xvfb started as
 * helper children, a temporary home with its own XDG folders, and an environment that points the
 * program at only these. Tests then observe the program through HandOverMonitor, which records
 * ExecuteCallback calls on the bus, and through PrivateDisplay, which sees top-level windows as
 * they map, drives them with XTest input and reads back their pixels. Program spawns the program
 * with its standard error in a file and, optionally, its standard output on a pipe. Every wait
 * here polls through eventually or its own loop and gives up after kPatience.
 */
#include "src/tests/desktop_session.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "base/file_io.hpp"
#include "platform/services/session_bus.hpp"

// The test process's own environment, which Program copies for the child it spawns.
extern char** environ;

namespace orvix::testing {

namespace {

using Clock = std::chrono::steady_clock;
// The upper bound on every wait in this file. eventually, wait_for_map and Program::wait give up
// after it.
constexpr auto kPatience = std::chrono::seconds(60);

// Starts a helper program with its standard output on `out_fd` (moved to `out_target`) and
// its standard error thrown away. It ends with the test's process, also when that crashes.
pid_t spawn_helper(const std::vector<std::string>& args, int out_fd, int out_target) {
  // argv is built before fork, so the child does no allocation between fork and exec.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The kernel sends the child SIGTERM when its parent ends, so a crashed test leaves no helper
  // behind.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The pipe was made with O_CLOEXEC. The copy made by dup2 does not carry that flag, so only
  // out_target survives exec.
  dup2(out_fd, out_target);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDERR_FILENO);
  // execvp searches PATH. If exec fails, the child exits with 127 and the pipe's write end closes,
  // so first_line in the parent reads an empty line.
  execvp(argv[0], argv.data());
  _exit(127);
}

// The first line the helper writes on the pipe, without its line end.
std::string first_line(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// A pid of zero or less means the helper never started. Otherwise SIGTERM is sent, then the child
// is reaped with a blocking wait.
void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

GDBusConnection* connect(const std::string& address) { return platform::open_bus(address.c_str()); }

// Whether some pixel of the raw image, as 0xRRGGBB (four bytes a pixel, blue first), is wanted.
bool any_pixel(const std::string& bytes, const std::function<bool(std::uint32_t)>& wanted) {
  // A trailing run of fewer than four bytes is ignored, and an empty string gives false.
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, bytes.data() + at, 4);
    // The mask drops the top byte, so wanted sees 0xRRGGBB from the native read of four bytes
    // stored blue first.
    if (wanted(pixel & 0xffffff)) return true;
  }
  return false;
}

}  // namespace

// Checks every 20 ms until kPatience runs out, then checks once more, so a condition met right at
// the deadline still counts.
bool eventually(const std::function<bool()>& condition) {
  for (const auto until = Clock::now() + kPatience; Clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// If the pipe or the daemon fails, address_ stays empty and connect() on it fails later.
PrivateBus::PrivateBus() {
  // The rig's own bus configuration: no service is activated behind the test's back.
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  // --print-address=1 makes the daemon write its address on descriptor 1, which spawn_helper has
  // put on the pipe.
  pid_ = spawn_helper({"dbus-daemon", "--config-file=" ORVIX_TEST_BUS_CONFIG, "--nofork",
                       "--print-address=1"},
                      out[1], STDOUT_FILENO);
  ::close(out[1]);
  // The write end was closed first, so a daemon that dies without printing gives end of file
  // instead of a hang.
  if (pid_ > 0) address_ = first_line(out[0]);
  ::close(out[0]);
}

PrivateBus::~PrivateBus() { stop(); }

// Setting pid_ to -1 makes a second stop, such as the destructor's after an explicit call, do
// nothing.
void PrivateBus::stop() {
  orvix::testing::stop(pid_);
  pid_ = -1;
}

// Opens its own connection and asks NameHasOwner until the answer is true or kPatience runs out.
bool PrivateBus::wait_for_owner(const std::string& name) const {
  GDBusConnection* connection = connect(address_);
  if (!connection) return false;
  const bool owned = eventually([&] {
    // A failed call leaves reply null and has false, so polling goes on.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean has = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
    }
    return has == TRUE;
  });
  g_object_unref(connection);
  return owned;
}

// One query with no waiting. It gives none when the name has no owner or the call fails.
std::optional<pid_t> PrivateBus::owner_pid(const std::string& name) const {
  GDBusConnection* connection = connect(address_);
  if (!connection) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(connection);
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

// The monitor's bus connection and the id of its filter, both released by the destructor.
struct HandOverMonitor::Connection {
  GDBusConnection* bus = nullptr;
  guint filter = 0;
};

// this is the filter's user data, so the filter must be removed, as the destructor does, before
// the monitor is freed.
HandOverMonitor::HandOverMonitor(const PrivateBus& bus) : connection_(std::make_unique<Connection>()) {
  connection_->bus = connect(bus.address());
  if (!connection_->bus) return;
  // Runs on the connection's worker thread. A monitor must never answer what it sees, so
  // the calls it is shown go no further.
  const auto filter = [](GDBusConnection*, GDBusMessage* message, gboolean incoming,
                         gpointer self) -> GDBusMessage* {
    // Outgoing messages, replies and errors pass through unchanged. Only incoming calls are taken.
    if (!incoming || g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_ERROR) {
      return message;
    }
    auto* monitor = static_cast<HandOverMonitor*>(self);
    GVariant* body = g_dbus_message_get_body(message);
    // Only ExecuteCallback calls whose body is an array of strings and one string are recorded, as
    // command line and working directory.
    if (g_strcmp0(g_dbus_message_get_member(message), "ExecuteCallback") == 0 && body &&
        g_variant_is_of_type(body, G_VARIANT_TYPE("(ass)"))) {
      const gchar** argv = nullptr;
      const gchar* cwd = nullptr;
      // ^a&s borrows the strings from the body, so only the array itself is freed, and the strings
      // are copied into HandOver first.
      g_variant_get(body, "(^a&s&s)", &argv, &cwd);
      HandOver call{{argv, argv + g_strv_length(const_cast<gchar**>(argv))}, cwd};
      g_free(argv);
      std::lock_guard lock(monitor->mutex_);
      monitor->calls_.push_back(std::move(call));
    }
    // A filter that returns null owns the message, hence the unref.
    g_object_unref(message);
    return nullptr;
  };
  // The filter is in place before BecomeMonitor, so no call sent after the monitor starts is
  // missed.
  connection_->filter = g_dbus_connection_add_filter(connection_->bus, filter, this, nullptr);
  const gchar* rules[] = {
      "type='method_call',interface='org.SingleInstance.DBus',member='ExecuteCallback'", nullptr};
  // The reply is not checked. If becoming a monitor fails, calls() simply stays empty.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

// The filter is removed before the connection closes, so it cannot run on a monitor being
// destroyed.
HandOverMonitor::~HandOverMonitor() {
  if (!connection_->bus) return;
  g_dbus_connection_remove_filter(connection_->bus, connection_->filter);
  g_dbus_connection_close_sync(connection_->bus, nullptr, nullptr);
  g_object_unref(connection_->bus);
}

// Returns a copy under the lock, because the filter appends from the connection's worker thread.
std::vector<HandOver> HandOverMonitor::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

PrivateDisplay::PrivateDisplay(unsigned width, unsigned height) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  // Xvfb picks a free display number and writes it to descriptor 3.
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // spawn_helper puts the pipe on descriptor 3 in the child, where -displayfd 3 makes Xvfb write
  // its display number.
  pid_ = spawn_helper({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, out[1], 3);
  ::close(out[1]);
  // The line is empty when Xvfb did not start, and the display stays unopened.
  const std::string number = pid_ > 0 ? first_line(out[0]) : "";
  ::close(out[0]);
  if (number.empty()) return;
  name_ = ":" + number;
  x_ = XOpenDisplay(name_.c_str());
  if (!x_) return;
  // A window that is gone by the time it is asked about is no reason to end the test.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // SubstructureNotify on the root window delivers a MapNotify for every top-level window.
  XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
  // XSync makes the selection take effect before the program can map anything.
  XSync(x_, False);
}

PrivateDisplay::~PrivateDisplay() {
  if (x_) XCloseDisplay(x_);
  stop(pid_);
}

// Drains queued events without blocking. Override-redirect windows, which are not managed
// top-levels, are skipped.
void PrivateDisplay::take_events() {
  if (!x_) return;
  while (XPending(x_) > 0) {
    XEvent event;
    XNextEvent(x_, &event);
    if (event.type == MapNotify && !event.xmap.override_redirect &&
        event.xmap.event == DefaultRootWindow(x_)) {
      mapped_.push_back(event.xmap.window);
    }
  }
}

// Hands out each recorded map once and in order, with waited_ counting those given out, so a
// window mapped before the call is still returned. Between checks it sleeps on the X connection
// for up to 100 ms.
std::optional<PrivateDisplay::WindowId> PrivateDisplay::wait_for_map() {
  if (!x_) return std::nullopt;
  for (const auto until = Clock::now() + kPatience; Clock::now() < until;) {
    take_events();
    if (mapped_.size() > waited_) return mapped_[waited_++];
    pollfd wake{ConnectionNumber(x_), POLLIN, 0};
    poll(&wake, 1, 100);
  }
  return std::nullopt;
}

// Counts every map seen, including ones not yet handed out. A window mapped twice counts twice.
std::size_t PrivateDisplay::maps() {
  take_events();
  return mapped_.size();
}

// IsViewable requires the window and all its ancestors to be mapped. A window that is gone gives
// false, since the error handler swallows the error.
bool PrivateDisplay::viewable(WindowId window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(x_, window, &attributes) && attributes.map_state == IsViewable;
}

// Xlib returns 32-bit format properties as an array of long, hence the read through unsigned long.
// Any count other than one value gives none.
std::optional<pid_t> PrivateDisplay::owner(WindowId window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  const Atom pid_atom = XInternAtom(x_, "_NET_WM_PID", False);
  if (XGetWindowProperty(x_, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &left, &data) != Success || !data) {
    return std::nullopt;
  }
  const auto pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return count == 1 ? std::optional(pid) : std::nullopt;
}

// Waits until the reported geometry matches exactly, and gives false if it never does within
// kPatience.
bool PrivateDisplay::move_resize(WindowId window, int x, int y, unsigned width, unsigned height) {
  XMoveResizeWindow(x_, window, x, y, width, height);
  XSync(x_, False);
  return eventually([&] {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x_, window, &attributes)) return false;
    return attributes.x == x && attributes.y == y && attributes.width == static_cast<int>(width) &&
           attributes.height == static_cast<int>(height);
  });
}

// Sends WM_DELETE_WINDOW so the program's own close handling runs, unlike destroy.
void PrivateDisplay::close(WindowId window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x_, window, False, NoEventMask, &event);
  XFlush(x_);
}

// Removes the window behind the program's back. kill_client below instead ends the program's whole
// X connection.
void PrivateDisplay::destroy(WindowId window) {
  XDestroyWindow(x_, window);
  XSync(x_, False);
}

void PrivateDisplay::kill_client(WindowId window) {
  XKillClient(x_, window);
  XSync(x_, False);
}

void PrivateDisplay::focus(WindowId window) {
  XRaiseWindow(x_, window);
  XSetInputFocus(x_, window, RevertToPointerRoot, CurrentTime);
  XSync(x_, False);
}

// Screen -1 means the current screen.
void PrivateDisplay::move_pointer(int x, int y) {
  XTestFakeMotionEvent(x_, -1, x, y, CurrentTime);
  XSync(x_, False);
}

// Window-relative coordinates are turned into root coordinates. The pointer is moved only when it
// is not already there, then the button is pressed and released.
void PrivateDisplay::click(WindowId window, int x, int y, unsigned button) {
  int root_x = 0, root_y = 0;
  Window child = None;
  XTranslateCoordinates(x_, window, DefaultRootWindow(x_), x, y, &root_x, &root_y, &child);
  Window root = None, under = None;
  int at_x = 0, at_y = 0, in_x = 0, in_y = 0;
  unsigned buttons = 0;
  XQueryPointer(x_, DefaultRootWindow(x_), &root, &under, &at_x, &at_y, &in_x, &in_y, &buttons);
  if (at_x != root_x || at_y != root_y) XTestFakeMotionEvent(x_, -1, root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(x_, button, True, CurrentTime);
  XTestFakeButtonEvent(x_, button, False, CurrentTime);
  XSync(x_, False);
}

// Each key event is synced to the server before the pause.
void PrivateDisplay::key(unsigned code, bool down) {
  XTestFakeKeyEvent(x_, code, down ? True : False, CurrentTime);
  XSync(x_, False);
  // The page takes its keys one by one, as from a quick typist.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// name is a keysym name. An unknown name gives keycode 0, and nothing is sent. Control, when asked
// for, is held around the key.
void PrivateDisplay::press(const std::string& name, bool control) {
  const unsigned code = XKeysymToKeycode(x_, XStringToKeysym(name.c_str()));
  const unsigned ctrl = XKeysymToKeycode(x_, XK_Control_L);
  if (code == 0) return;
  if (control) key(ctrl, true);
  key(code, true);
  key(code, false);
  if (control) key(ctrl, false);
}

void PrivateDisplay::type(const std::string& text) {
  const unsigned shift = XKeysymToKeycode(x_, XK_Shift_L);
  for (const char c : text) {
    // Printable ASCII is its own keysym.
    const auto symbol = static_cast<KeySym>(static_cast<unsigned char>(c));
    const unsigned code = XKeysymToKeycode(x_, symbol);
    if (code == 0) continue;
    // Shift is held when the key's first-level keysym differs. For example, 'A' maps to the key
    // whose first level is 'a', so it is typed shifted. Characters with no key are skipped.
    const bool shifted = XkbKeycodeToKeysym(x_, code, 0, 0) != symbol;
    if (shifted) key(shift, true);
    key(code, true);
    key(code, false);
    if (shifted) key(shift, false);
  }
}

// Captures the whole window from its origin. It gives an empty Image when the window is gone or
// the image is not 32 bits a pixel.
PrivateDisplay::Image PrivateDisplay::capture(WindowId window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x_, window, &attributes)) return {};
  XImage* image = XGetImage(x_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return {};
  Image shot;
  // A PNG below needs four bytes a pixel, as Xvfb's 24-bit screens have.
  if (image->bits_per_pixel == 32) {
    // The bytes are copied, stride included, before XDestroyImage frees the image's data.
    // bytes_per_line may exceed width times four.
    shot = {image->width, image->height, image->bytes_per_line,
            std::string(image->data, static_cast<std::size_t>(image->bytes_per_line) * image->height)};
  }
  XDestroyImage(image);
  return shot;
}

std::string PrivateDisplay::pixels(WindowId window) { return capture(window).bytes; }

// An exact match on 0xRRGGBB; a capture that failed shows nothing.
bool PrivateDisplay::shows(WindowId window, std::uint32_t colour) {
  return any_pixel(pixels(window), [colour](std::uint32_t pixel) { return pixel == colour; });
}

// Succeeds once two captures 500 ms apart are identical and contain a dark pixel, one with each
// channel below 0x60.
bool PrivateDisplay::wait_until_settled(WindowId window) {
  // A window whose page is not drawn yet shows one colour, and may do so for a while; a page
  // whose script has not run yet may show its background alone. Every page writes dark text.
  const auto drawn = [](const std::string& bytes) {
    return any_pixel(bytes, [](std::uint32_t pixel) {
      return (pixel >> 16) < 0x60 && ((pixel >> 8) & 0xff) < 0x60 && (pixel & 0xff) < 0x60;
    });
  };
  std::string before = pixels(window);
  // The first comparison is against the capture taken before the loop, so settling takes at least
  // 500 ms.
  return eventually([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string now = pixels(window);
    const bool same = drawn(now) && now == before;
    before = std::move(now);
    return same;
  });
}

// CAIRO_FORMAT_RGB24 reads 32-bit pixels and ignores the top byte, the layout capture gives. The X
// image's stride is passed as is.
bool PrivateDisplay::save_png(WindowId window, const std::filesystem::path& path) {
  Image shot = capture(window);
  if (shot.bytes.empty()) return false;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(shot.bytes.data()), CAIRO_FORMAT_RGB24, shot.width,
      shot.height, shot.stride);
  const bool saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return saved;
}

// XDG_RUNTIME_DIR must be owned by the user and have mode 0700, hence owner_all on runtime.
ProgramHome::ProgramHome() {
  for (const char* folder : {".config", ".local/share", ".cache", ".local/state"}) {
    std::filesystem::create_directories(temp_ / folder);
  }
  std::filesystem::create_directory(temp_ / "runtime");
  std::filesystem::permissions(temp_ / "runtime", std::filesystem::perms::owner_all);
}

Program::Program(const ProgramHome& home, const PrivateBus& bus, const PrivateDisplay* display,
                 Options options)
    : errors_(home.path() / "stderr.txt") {
  // The rig's fixed variables. Entries in options.environment replace or extend them.
  std::map<std::string, std::string> ours = {
      {"HOME", home.path().string()},
      {"XDG_CONFIG_HOME", home.config().string()},
      {"XDG_DATA_HOME", home.data().string()},
      {"XDG_CACHE_HOME", (home.path() / ".cache").string()},
      {"XDG_STATE_HOME", (home.path() / ".local/state").string()},
      {"XDG_RUNTIME_DIR", (home.path() / "runtime").string()},
      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
  };
  for (const auto& [name, value] : options.environment) ours[name] = value;
  std::vector<std::string> environment;
  // The inherited environment is kept except the names set here, DISPLAY and WAYLAND_DISPLAY, so
  // the program never reaches the real desktop. DISPLAY comes back only for a display with
  // options.display set.
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (!ours.contains(name) && name != "DISPLAY" && name != "WAYLAND_DISPLAY") {
      environment.push_back(text);
    }
  }
  for (const auto& [name, value] : ours) environment.push_back(name + "=" + value);
  if (display && options.display) environment.push_back("DISPLAY=" + display->name());

  std::vector<std::string> args{options.executable};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv, envp;
  // argv and envp point into args and environment, which must stay unchanged until posix_spawn
  // returns.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int out[2] = {-1, -1};
  // Without read_output, out stays at -1: standard output is inherited and line() gives none.
  if (options.read_output && pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard error goes to stderr.txt in the home, truncated at each start, and errors() reads it
  // from there.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out[1] >= 0) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  // posix_spawn does not search PATH, so the executable must be a path. On failure pid_ is -1, and
  // wait gives -1.
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that line() sees end of file once the program exits.
  if (out[1] >= 0) ::close(out[1]);
  output_ = out[0];
}

// status_ means wait already reaped the child. Otherwise it is killed and reaped here.
Program::~Program() {
  if (output_ >= 0) ::close(output_);
  if (pid_ <= 0 || status_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

// Only sends the signal; wait() collects the result.
void Program::terminate() const {
  if (pid_ > 0) kill(pid_, SIGTERM);
}

// Polls without blocking for up to kPatience, then kills and reaps the child. The result is cached
// for later calls.
int Program::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  int status = 0;
  const bool ended = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  // Only a normal exit gives its code. Death by a signal, including the rig's own SIGKILL, gives
  // -1.
  status_ = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return *status_;
}

std::string Program::errors() const { return base::read_file(errors_).value_or(""); }

// Blocks until a newline or end of file. An empty line and end of file both give none.
std::optional<std::string> Program::line() {
  if (output_ < 0) return std::nullopt;
  std::string text = first_line(output_);
  if (text.empty()) return std::nullopt;
  return text;
}

std::string program_path() { return ORVIX_TEST_PROGRAM; }

// The shell pipes kKeyringPassword into the daemon, whose --unlock reads it from standard input.
// The daemon is returned even if the name never appears on the bus.
std::unique_ptr<Program> start_secret_service(const ProgramHome& home, const PrivateBus& bus) {
  Program::Options options;
  options.executable = "/bin/sh";
  options.args = {"-c", std::string("printf %s ") + kKeyringPassword +
                            " | exec gnome-keyring-daemon --foreground --unlock --components=secrets"};
  options.display = false;
  auto daemon = std::make_unique<Program>(home, bus, nullptr, std::move(options));
  (void)bus.wait_for_owner("org.freedesktop.secrets");
  return daemon;
}

}  // namespace orvix::testing
