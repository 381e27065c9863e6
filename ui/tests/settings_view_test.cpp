// The settings view in WebKitGTK: its load, the server row and change panel, the switches
// and their read-back, and the mail-client button.
#include <gtest/gtest.h>

#include "ui/tests/page_rig.hpp"
#include "ui/tests/shell_answers.hpp"

namespace orvix::testing {
namespace {

using nlohmann::json;

// Reads the five switches in a fixed order (closeToTray, startMinimized, showBadge, notifications,
// autostart), so each expected array below is positional. For example, settings_answer() defaults
// give {true, false, true, false, false}.
const char* kSwitches =
    "['closeToTray', 'startMinimized', 'showBadge', 'notifications', 'autostart']"
    ".map((key) => page.el('toggle-' + key).checked)";

// The first load fills the server row, the switches, the about texts and the mail section from
// get_settings. Leaving and re-entering the settings route then issues a second get_settings,
// whose different answer must replace everything.
TEST(SettingsView, ShowsWhatTheShellAnswers) {
  PageRig::run({}, [](PageRig& rig) {
    // sync_get_state is answered automatically, so only get_settings is held back and resolved by
    // hand.
    rig.answer("sync_get_state", kNoSync);
    rig.take("get_settings").responder.resolve(settings_answer());
    rig.settle();
    EXPECT_EQ(rig.eval("page.el('server-current').textContent"), "https://orvix.example.org");
    EXPECT_EQ(rig.eval("page.el('server-current').classList.contains('muted')"), false);
    EXPECT_EQ(rig.eval(kSwitches), json({true, false, true, false, false}));
    EXPECT_EQ(rig.eval("[page.el('about-version').textContent, page.el('about-platform').textContent]"),
              json({"0.1.0", "linux"}));
    EXPECT_EQ(rig.eval("page.shown('mailto-section')"), true);
    EXPECT_EQ(rig.eval("page.shown('settings-status')"), false);

    // Routing away and back reads everything again.
    rig.eval("(location.hash = '#elsewhere', true)");
    rig.settle();
    rig.eval("(location.hash = '#settings', true)");
    // A null serverUrl, autostart on and canRegisterMailto off exercise the placeholder text, the
    // hidden disconnect button, the last switch and the hidden mail section in one answer.
    rig.take("get_settings").responder.resolve(
        settings_answer({{"serverUrl", nullptr}, {"autostart", true}, {"canRegisterMailto", false}}));
    rig.settle();
    EXPECT_EQ(rig.eval("page.el('server-current').textContent"), "No server configured");
    EXPECT_EQ(rig.eval("page.el('server-current').classList.contains('muted')"), true);
    EXPECT_EQ(rig.eval("page.shown('disconnect-btn')"), false);
    // Only the last position differs from the first load, because only autostart changed in the
    // answer.
    EXPECT_EQ(rig.eval(kSwitches), json({true, false, true, false, true}));
    EXPECT_EQ(rig.eval("page.shown('mailto-section')"), false);
  });
}

// A rejected get_settings must not block the independent sync_get_state load.
TEST(SettingsView, AFailedLoadKeepsTheMarkupAndStillLoadsTheDriveSync) {
  PageRig::run({}, [](PageRig& rig) {
    // The rejection text becomes the detail after the fixed "Could not load settings — " prefix
    // checked below.
    rig.take("get_settings").responder.reject("settings store is locked");
    rig.take("sync_get_state").responder.resolve(kNoSync);
    rig.settle();
    EXPECT_EQ(rig.eval("page.line('settings-status')"),
              line("Could not load settings — settings store is locked", "error"));
    // All unchecked: the markup's own defaults stay, not the values settings_answer() would have
    // given.
    EXPECT_EQ(rig.eval(kSwitches), json({false, false, false, false, false}));
    // Each text field keeps its dash placeholder because nothing was written over it.
    EXPECT_EQ(rig.eval("[page.el('server-current').textContent, page.el('about-version').textContent,"
                       " page.el('about-platform').textContent]"),
              json({"—", "—", "—"}));
    // "Not set up" comes from kNoSync, so the sync group rendered even though settings failed.
    EXPECT_EQ(rig.eval("page.el('sync-summary').textContent"), "Not set up");
  });
}

// The change panel is pre-filled from the current server and is reset on every reopen. Connecting
// sends the trimmed text to probe_server, and then stores the probe's normalizedOrigin rather than
// the typed text.
TEST(SettingsView, ChangePanelOpensWithTheCurrentServerAndConnectsThroughTheProbe) {
  PageRig::run({}, [](PageRig& rig) {
    rig.answer("get_settings", settings_answer());
    rig.answer("sync_get_state", kNoSync);
    rig.settle();
    // Opening sets aria-expanded, copies the current server into the input and moves focus there.
    // Disconnect is visible because a server is configured.
    rig.eval("page.click('change-btn')");
    EXPECT_EQ(rig.eval("[page.shown('change-panel'), page.el('change-btn').getAttribute('aria-expanded'),"
                       " page.el('change-input').value, document.activeElement.id, page.shown('disconnect-btn')]"),
              json({true, "true", "https://orvix.example.org", "change-input", true}));
    rig.eval("page.type('change-input', 'typed.example.net')");
    rig.eval("page.click('change-cancel')");
    EXPECT_EQ(rig.eval("[page.shown('change-panel'), page.el('change-btn').getAttribute('aria-expanded')]"),
              json({false, "false"}));
    rig.eval("page.click('change-btn')");
    // Cancelling and reopening must refill the input from the current server and drop the typed
    // text.
    EXPECT_EQ(rig.eval("page.el('change-input').value"), "https://orvix.example.org")
        << "reopening discards what was typed";

    // The surrounding spaces are trimmed, but no scheme is added: the probe gets
    // "other.example.net" as it stands.
    rig.eval("(page.type('change-input', ' other.example.net '), page.click('change-connect'))");
    const auto probe = rig.take("probe_server");
    EXPECT_EQ(probe.args, json({{"url", "other.example.net"}}));
    // While the probe is pending, the connect button is disabled and shows the spinner, so it
    // cannot start a second probe.
    EXPECT_EQ(rig.eval("page.button('change-connect')"),
              json({{"disabled", true}, {"spinner", true}, {"label", "Connecting…"}}));
    // The stored URL below is this normalizedOrigin, not the typed host.
    probe.responder.resolve({{"ok", true}, {"normalizedOrigin", "https://other.example.net"}});
    const auto stored = rig.take("set_server_url");  // never answered: the shell restarts
    EXPECT_EQ(stored.args, json({{"url", "https://other.example.net"}}));
    EXPECT_EQ(rig.eval("page.line('change-status')"), line("Orvix server detected", "ok"));
  });
}

// Cancelling while a probe is pending resets the button at once. When that probe's answer arrives
// late, it must neither write a status nor store a server.
TEST(SettingsView, ClosingTheChangePanelWhileItsProbeRunsStoresNothing) {
  PageRig::run({}, [](PageRig& rig) {
    rig.answer("get_settings", settings_answer());
    rig.answer("sync_get_state", kNoSync);
    rig.settle();
    rig.eval("(page.click('change-btn'), page.type('change-input', 'cancelled.example.net'),"
             " page.click('change-connect'))");
    // Kept unanswered so the cancel below happens mid-probe.
    const auto cancelled = rig.take("probe_server");
    rig.eval("page.click('change-cancel')");
    // The button is idle again without waiting for the probe's answer.
    EXPECT_EQ(rig.eval("page.button('change-connect')"),
              json({{"disabled", false}, {"spinner", false}, {"label", "Connect"}}));
    // This answer is ok, so only the cancellation can be what stops it from storing the origin.
    cancelled.responder.resolve({{"ok", true}, {"normalizedOrigin", "https://cancelled.example.net"}});
    rig.settle();
    EXPECT_EQ(rig.eval("page.shown('change-status')"), false) << "the cancelled probe spoke";

    // A later flow stores its own server; the cancelled one, whose wait ended first, nothing.
    rig.eval("(page.click('change-btn'), page.type('change-input', 'kept.example.net'),"
             " page.click('change-connect'))");
    rig.take("probe_server").responder.resolve(
        {{"ok", true}, {"normalizedOrigin", "https://kept.example.net"}});
    // The later flow stores only its own origin, and the single set_server_url call proves the
    // cancelled probe added none.
    EXPECT_EQ(rig.take("set_server_url").args, json({{"url", "https://kept.example.net"}}));
    EXPECT_EQ(rig.calls_of("set_server_url").size(), 1u);
  });
}

// A rejected clear_server must leave the displayed server as it was and re-enable the disconnect
// button.
TEST(SettingsView, DisconnectThatFailsKeepsTheServerAndTheButton) {
  PageRig::run({}, [](PageRig& rig) {
    rig.answer("get_settings", settings_answer());
    rig.answer("sync_get_state", kNoSync);
    rig.settle();
    // Disconnect lives inside the change panel, so the panel is opened first.
    rig.eval("page.click('change-btn')");
    rig.eval("page.click('disconnect-btn')");
    const auto clear = rig.take("clear_server");
    // Disabled while clear_server is pending, which blocks a second request.
    EXPECT_EQ(rig.eval("page.el('disconnect-btn').disabled"), true);
    clear.responder.reject("permission denied");
    rig.settle();
    EXPECT_EQ(rig.eval("page.el('disconnect-btn').disabled"), false);
    // Disconnect failures use the same "Could not save setting — " prefix as the switches, but
    // show in the change panel's own line.
    EXPECT_EQ(rig.eval("page.line('change-status')"),
              line("Could not save setting — permission denied", "error"));
    EXPECT_EQ(rig.eval("page.el('server-current').textContent"), "https://orvix.example.org");
  });
}

// Each click sends set_settings with only its own key and flips the switch before any answer. A
// rejection reverts only that switch and shows an error, and a later success hides the error.
TEST(SettingsView, SwitchesWriteOneKeyEachAndRevertOnFailure) {
  PageRig::run({}, [](PageRig& rig) {
    rig.answer("get_settings", settings_answer());
    rig.answer("sync_get_state", kNoSync);
    rig.settle();
    // Two switches at once; the answers come back in the other order.
    rig.eval("(page.click('toggle-showBadge'), page.click('toggle-startMinimized'))");
    auto badge = rig.take("set_settings");
    auto minimized = rig.take("set_settings");
    // showBadge goes from true to false and startMinimized from false to true; no other key is
    // sent.
    EXPECT_EQ(badge.args, json({{"showBadge", false}}));
    EXPECT_EQ(minimized.args, json({{"startMinimized", true}}));
    EXPECT_EQ(rig.eval(kSwitches), json({true, true, false, false, false})) << "optimistic";
    // The success answer still says startMinimized false, yet the check below expects true, so the
    // page does not re-render the switches from a set_settings answer.
    minimized.responder.resolve(settings_answer());
    badge.responder.reject("disk full");
    rig.settle();
    // Only showBadge returns to true; startMinimized keeps its optimistic value.
    EXPECT_EQ(rig.eval(kSwitches), json({true, true, true, false, false}))
        << "only the failed switch goes back";
    EXPECT_EQ(rig.eval("page.line('settings-status')"), line("Could not save setting — disk full", "error"));

    // A later success clears the error line.
    rig.eval("page.click('toggle-notifications')");
    auto notifications = rig.take("set_settings");
    EXPECT_EQ(notifications.args, json({{"notifications", true}}));
    notifications.responder.resolve(settings_answer());
    rig.settle();
    EXPECT_EQ(rig.eval("page.shown('settings-status')"), false);
  });
}

// The autostart switch shows the boolean that set_autostart resolves with, not the value that was
// asked for. A rejection leaves it off and shows an error.
TEST(SettingsView, StartAtLoginShowsTheStateTheSystemReports) {
  PageRig::run({}, [](PageRig& rig) {
    rig.answer("get_settings", settings_answer());
    rig.answer("sync_get_state", kNoSync);
    rig.settle();
    // answered_ok picks resolve or reject; answer is the resolved value or the rejection text;
    // shown is the expected checked state; error says whether the status line shows.
    struct Case {
      bool answered_ok;
      json answer;
      bool shown;
      bool error;
    };
    // Turned on each time from off.
    const std::vector<Case> cases = {
        {true, true, true, false},
        {true, false, false, false},  // the system kept it off: no error
        {false, "no autostart folder", false, true},
    };
    // Each round first unchecks the switch, so the click always asks for enabled true.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.answer.dump());
      // Setting checked from script fires no change event, so this sends no call.
      rig.eval("(page.el('toggle-autostart').checked = false, true)");
      rig.eval("page.click('toggle-autostart')");
      const auto call = rig.take("set_autostart");
      EXPECT_EQ(call.args, json({{"enabled", true}}));
      // A resolved false leaves the switch off with no error, unlike a rejection.
      if (c.answered_ok) call.responder.resolve(c.answer);
      else call.responder.reject(c.answer.get<std::string>());
      rig.settle();
      EXPECT_EQ(rig.eval("page.el('toggle-autostart').checked"), c.shown);
      EXPECT_EQ(rig.eval("page.shown('settings-status')"), c.error);
    }
    // The rejection in the last case leaves its text in the status line after the loop.
    EXPECT_EQ(rig.eval("page.el('settings-status').textContent"),
              "Could not save setting — no autostart folder");
  });
}

// The mail-client button reports one of four outcomes, and each round must start from a disabled
// button and a hidden status.
TEST(SettingsView, MailClientButtonReportsEachOutcome) {
  PageRig::run({}, [](PageRig& rig) {
    rig.answer("get_settings", settings_answer());
    rig.answer("sync_get_state", kNoSync);
    rig.settle();
    struct Case {
      bool resolves;
      json answer;
      json shown;
    };
    // ok true gives the success line. ok false with an error appends that error after " — ". ok
    // false without one gives the prefix alone. A rejection appends the rejection text.
    const std::vector<Case> cases = {
        {true, {{"ok", true}}, line("Orvix Desktop is now your default email client", "ok")},
        {true, {{"ok", false}, {"error", "xdg-mime exited with 4"}},
         line("Could not register as default email client — xdg-mime exited with 4", "error")},
        {true, {{"ok", false}}, line("Could not register as default email client", "error")},
        {false, "Command register_mailto not found",
         line("Could not register as default email client — Command register_mailto not found", "error")},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.answer.dump());
      rig.eval("page.click('mailto-btn')");
      const auto call = rig.take("register_mailto");
      // While register_mailto is pending, the previous round's status is hidden and the button
      // blocks repeat clicks.
      EXPECT_EQ(rig.eval("[page.el('mailto-btn').disabled, page.shown('mailto-status')]"), json({true, false}));
      if (c.resolves) call.responder.resolve(c.answer);
      else call.responder.reject(c.answer.get<std::string>());
      rig.settle();
      EXPECT_EQ(rig.eval("page.line('mailto-status')"), c.shown);
      // The button is usable again after every outcome, including a rejection.
      EXPECT_EQ(rig.eval("page.el('mailto-btn').disabled"), false);
    }
  });
}

}  // namespace
}  // namespace orvix::testing
