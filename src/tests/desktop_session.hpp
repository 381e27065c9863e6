// What the tests that start the real program need: a desktop session of its own for each
// test (a private D-Bus session bus, a private Xvfb display, its own HOME and XDG folders),
// the program started in it, and a look at its windows from outside, with hands on them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/tests/temp_folder.hpp"

struct _XDisplay;

namespace orvix::testing {

// Checks again and again until the condition holds; false when it still does not after a
// minute.
bool eventually(const std::function<bool()>& condition);

// The path of the program under test.
std::string program_path();

// A dbus-daemon of this test's own, without activatable services.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // Waits until some connection owns the name; false when none does within a minute.
  bool wait_for_owner(const std::string& name) const;
  // The process that owns the name now, when one does.
  std::optional<pid_t> owner_pid(const std::string& name) const;
  // Ends the daemon, as the end of a session or a restart of the bus does.
  void stop();

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// A call of the single-instance hand-over as it went over the bus.
struct HandOver {
  std::vector<std::string> argv;
  std::string cwd;
};

// Watches the bus for hand-over calls.
class HandOverMonitor {
 public:
  explicit HandOverMonitor(const PrivateBus& bus);
  ~HandOverMonitor();
  std::vector<HandOver> calls() const;

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  mutable std::mutex mutex_;
  std::vector<HandOver> calls_;
};

// An Xvfb of this test's own, one screen of 1280 x 800 unless asked otherwise, watched from
// its first moment: every window that is mapped on it is noted.
class PrivateDisplay {
 public:
  using WindowId = unsigned long;

  explicit PrivateDisplay(unsigned width = 1280, unsigned height = 800);
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N"
  // The next toplevel window mapped since the last call; nothing within a minute.
  std::optional<WindowId> wait_for_map();
  // How many toplevel windows were mapped so far, counting those not yet waited for.
  std::size_t maps();
  // Whether the window is on the screen now.
  bool viewable(WindowId window);
  // The process that owns the window, as it says itself.
  std::optional<pid_t> owner(WindowId window);
  // Moves and resizes the window as a window manager would, and waits until it is done.
  bool move_resize(WindowId window, int x, int y, unsigned width, unsigned height);
  // Asks the window to close, as its close button would.
  void close(WindowId window);
  // Destroys the window from outside, as "xdotool windowclose" does.
  void destroy(WindowId window);
  // Has the X server close the connection of the window's client, as xkill does.
  void kill_client(WindowId window);

  // A user at this display, through the XTEST extension: the window raised and given the
  // keyboard, the pointer moved to a point of the screen, a click at a point of the window
  // (button 4 turns the wheel up; the pointer moves there only when it is elsewhere), a key
  // by its X name ("Tab", "Return") with Control held when asked, and printable ASCII typed
  // with Shift where the keyboard needs it.
  void focus(WindowId window);
  void move_pointer(int x, int y);
  void click(WindowId window, int x, int y, unsigned button = 1);
  void press(const std::string& key, bool control = false);
  void type(const std::string& text);
  // What the window shows now, as raw pixels; empty when it cannot be read.
  std::string pixels(WindowId window);
  // Whether some pixel of the window has the colour, given as 0xRRGGBB.
  bool shows(WindowId window, std::uint32_t colour);
  // Waits until the window shows some dark text, the same for half a second.
  bool wait_until_settled(WindowId window);
  // What the window shows now, as a PNG file.
  bool save_png(WindowId window, const std::filesystem::path& path);

 private:
  // What the window shows, with the geometry the pixels were read at.
  struct Image {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::string bytes;
  };
  Image capture(WindowId window);
  void take_events();
  void key(unsigned code, bool down);

  pid_t pid_ = -1;
  std::string name_;
  ::_XDisplay* x_ = nullptr;
  std::vector<WindowId> mapped_;
  std::size_t waited_ = 0;
};

// HOME, the XDG folders and a runtime folder for one program.
class ProgramHome {
 public:
  ProgramHome();
  const std::filesystem::path& path() const { return temp_.path(); }
  std::filesystem::path config() const { return temp_ / ".config"; }
  std::filesystem::path data() const { return temp_ / ".local/share"; }

 private:
  TempFolder temp_;
};

// The real program (or another), started in the session with its standard error kept.
class Program {
 public:
  struct Options {
    std::vector<std::string> args;  // after the program path
    std::filesystem::path cwd;      // empty: the test's own
    bool display = true;            // false: started with no display at all
    std::string executable = program_path();
    bool read_output = false;       // its standard output is read with line()
    std::map<std::string, std::string> environment{};  // in place of the session's own
  };

  Program(const ProgramHome& home, const PrivateBus& bus, const PrivateDisplay* display,
          Options options);
  ~Program();  // kills it when it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  void terminate() const;
  // The exit status; -1 when it was killed by a signal or did not end within a minute.
  int wait();
  std::string errors() const;
  // The next line of its standard output, without the line end; nothing at its end.
  std::optional<std::string> line();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::filesystem::path errors_;
  std::optional<int> status_;
};

// The password of the keyrings that start_secret_service makes.
inline constexpr const char* kKeyringPassword = "throw-away";

// gnome-keyring's secret service on the bus, its keyring in the home, unlocked with
// kKeyringPassword; returns once the service owns its name, or waiting for it gave up.
std::unique_ptr<Program> start_secret_service(const ProgramHome& home, const PrivateBus& bus);

}  // namespace orvix::testing
