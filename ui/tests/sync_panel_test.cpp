// The drive-sync group in WebKitGTK: rendering a state, the status events, the options and
// set-up forms, conflicts and activity (with hostile texts from the server) and the actions.
#include <gtest/gtest.h>

#include "ui/tests/page_rig.hpp"
#include "ui/tests/shell_answers.hpp"

namespace orvix::testing {
namespace {

using nlohmann::json;

// A configured state to render. update() replaces top-level keys whole, so a "status" change
// replaces the entire status object.
json sync_state(json changes = json::object()) {
  json s = {{"configured", true}, {"serverUrl", "https://dav.example.org"},
            {"email", "bob@example.com"}, {"localDir", "/home/bob/OrvixDrive"},
            {"remoteBase", "Projects"}, {"intervalMs", 60000}, {"excludes", {"*.tmp", "build/cache"}},
            {"uploadLimitKbps", 0}, {"downloadLimitKbps", 256}, {"paused", false},
            {"conflicts", 0}, {"status", sync_status("idle", "Up to date")}};
  s.update(changes);
  return s;
}

// Names that would be markup, entities, quotes and bidirectional tricks if the page wrote them
// as markup.
const std::string kHostile =
    "<img src=x onerror=\"window.pwned=1\">&amp; \"quoted\" 'single' \u200F\u202Egpj.exe";

// Opens the settings view with the state as the shell's first answer.
void open_with(PageRig& rig, const json& state) {
  // get_settings is answered automatically, while sync_get_state is held and resolved with the
  // given state so each test chooses the first render.
  rig.answer("get_settings", settings_answer());
  rig.take("sync_get_state").responder.resolve(state);
  rig.settle();
}

TEST(SyncPanel, RendersAnUnconfiguredAndAConfiguredState) {
  PageRig::run({}, [](PageRig& rig) {
    // Unconfigured: muted "Not set up", a "Set up" button, and no actions, conflicts or activity.
    open_with(rig, kNoSync);
    EXPECT_EQ(rig.eval("[page.el('sync-summary').textContent, page.el('sync-summary').classList.contains('muted'),"
                       " page.el('sync-setup-btn').textContent, page.shown('sync-actions'),"
                       " page.shown('sync-conflicts'), page.shown('sync-activity')]"),
              json({"Not set up", true, "Set up", false, false, false}));
    // An "off" status keeps the status line hidden.
    EXPECT_EQ(rig.eval("page.line('sync-status-line')"), kHiddenLine);
    // While not configured, a status event shows nothing; "idle" reads the state again.
    rig.emit("sync:status", sync_status("idle", "Up to date"));
    // The reload answers with a configured, paused state, so the group switches to the configured
    // layout.
    rig.take("sync_get_state").responder.resolve(sync_state({{"paused", true}, {"status", sync_status("paused", "Paused")}}));
    rig.settle();
    // Configured: the summary shows localDir, unmuted. The setup button reads "Change", and the
    // paused flag turns the pause button into "Resume" with aria-pressed "true".
    EXPECT_EQ(rig.eval("[page.el('sync-summary').textContent, page.el('sync-summary').classList.contains('muted'),"
                       " page.el('sync-setup-btn').textContent, page.shown('sync-actions'),"
                       " page.shown('sync-disconnect'), page.el('sync-pause-btn').textContent,"
                       " page.el('sync-pause-btn').getAttribute('aria-pressed')]"),
              json({"/home/bob/OrvixDrive", false, "Change", true, true, "Resume", "true"}));
    // A paused status shows as an info line.
    EXPECT_EQ(rig.eval("page.line('sync-status-line')"), line("Paused", "info"));
  });
}

// Each status event sets the line's kind from its state. Only idle, paused and error, which end a
// pass, issue a new sync_get_state.
TEST(SyncPanel, StatusEventsSetTheLineAndReloadOnlyWhenAPassEnds) {
  PageRig::run({}, [](PageRig& rig) {
    open_with(rig, sync_state());
    // An idle status with a message renders as an ok line.
    EXPECT_EQ(rig.eval("page.line('sync-status-line')"), line("Up to date", "ok"));
    struct Case {
      std::string state;
      // kind is the expected line style; reloads says whether the event must cause one state load.
      std::string kind;  // empty: hidden
      bool reloads;
    };
    // syncing maps to info and off hides the line, neither reloading. The second syncing checks
    // that a pass starting after an off event still does not reload.
    const std::vector<Case> cases = {
        {"syncing", "info", false}, {"idle", "ok", true},       {"paused", "info", true},
        {"error", "error", true},   {"off", "", false},         {"syncing", "info", false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.state);
      // The load count before the event; the check below expects exactly one more only for a
      // reloading state.
      const auto before = rig.calls_of("sync_get_state").size();
      rig.emit("sync:status", sync_status(c.state, "message of " + c.state));
      // Events are handled asynchronously, so the test waits for the line to change before reading
      // it.
      ASSERT_TRUE(rig.wait_until(c.kind.empty() ? "page.el('sync-status-line').hidden"
                                                : "page.el('sync-status-line').textContent === " +
                                                      js("message of " + c.state)));
      EXPECT_EQ(rig.eval("page.line('sync-status-line')"),
                c.kind.empty() ? kHiddenLine : line("message of " + c.state, c.kind));
      if (c.reloads) {
        // The reloaded state carries the event's status, as the shell's would.
        rig.take("sync_get_state").responder.resolve(sync_state({{"status", sync_status(c.state, "message of " + c.state)}}));
      }
      rig.settle();
      // Exactly one load is added per reloading event and none otherwise.
      EXPECT_EQ(rig.calls_of("sync_get_state").size(), before + (c.reloads ? 1 : 0));
    }
    // A failed reload keeps the last rendered state.
    rig.emit("sync:status", sync_status("idle", "Done"));
    // The reload fails after the line already shows the event's message.
    rig.take("sync_get_state").responder.reject("worker gone");
    rig.settle();
    // The summary stays from the last good render, and the line keeps the event's "Done".
    EXPECT_EQ(rig.eval("[page.el('sync-summary').textContent, page.line('sync-status-line')]"),
              json({"/home/bob/OrvixDrive", line("Done", "ok")}));
  });
}

// An idle event reloads the state, and then the conflicts list (because the state reports one) and
// the activity list (because it is open).
TEST(SyncPanel, AnIdleEventReloadsTheConflictsAndTheOpenActivity) {
  PageRig::run({}, [](PageRig& rig) {
    open_with(rig, sync_state());
    // Opens activity now, so the idle event later finds it open; its first load answers empty.
    rig.eval("page.click('sync-activity-btn')");
    rig.take("sync_get_activity").responder.resolve(json::array());
    rig.emit("sync:status", sync_status("idle", "Synced 3 files"));
    // A conflict count of 1 is what makes the page ask for the conflict list.
    rig.take("sync_get_state").responder.resolve(sync_state({{"conflicts", 1}}));
    rig.take("sync_list_conflicts").responder.resolve(json::array({{{"path", "a.txt"}, {"detectedMs", 0}}}));
    const auto activity = rig.take("sync_get_activity");
    // The activity reload asks for at most 100 entries.
    EXPECT_EQ(activity.args, json({{"limit", 100}}));
    activity.responder.resolve(json::array({{{"tsMs", 0}, {"kind", "upload"}, {"path", "a.txt"}}}));
    rig.settle();
    // The count text and both lists reflect the answers given after the event.
    EXPECT_EQ(rig.eval("[page.el('sync-conflicts-count').textContent, page.el('sync-conflicts-list').children.length,"
                       " page.el('sync-activity-list').children.length]"),
              json({"1", 1, 1}));
  });
}

// The options form shows the stored values as strings and sends numbers, with the excludes split
// into a list. A rejection keeps the form open and usable.
TEST(SyncPanel, OptionsShowTheStoredValuesAndSendCleanedOnes) {
  PageRig::run({}, [](PageRig& rig) {
    // 45000 ms is selected and labelled "45s".
    open_with(rig, sync_state({{"intervalMs", 45000}}));
    rig.eval("page.click('sync-options-btn')");
    // The excludes list is joined with newlines into the text area.
    EXPECT_EQ(rig.eval("[page.el('sync-interval').value, page.el('sync-interval').selectedOptions[0].textContent,"
                       " page.el('sync-excludes').value, page.el('sync-up-limit').value,"
                       " page.el('sync-down-limit').value, page.el('sync-options-btn').getAttribute('aria-expanded')]"),
              json({"45000", "45s", "*.tmp\nbuild/cache", "0", "256", "true"}));
    // Saving without edits sends the stored values back as numbers, with the excludes as an array.
    rig.eval("page.click('sync-options-save')");
    auto save = rig.take("sync_set_options");
    EXPECT_EQ(save.args, json({{"intervalMs", 45000}, {"excludes", {"*.tmp", "build/cache"}},
                               {"uploadLimitKbps", 0}, {"downloadLimitKbps", 256}}));
    // Save is disabled while sync_set_options is pending.
    EXPECT_EQ(rig.eval("page.el('sync-options-save').disabled"), true);
    save.responder.resolve(sync_state({{"intervalMs", 45000}}));
    rig.settle();
    EXPECT_EQ(rig.eval("page.line('sync-options-status')"), line("Saved", "ok"));
    // The panel may close some time after the success line shows, so the test waits for it.
    ASSERT_TRUE(rig.wait_until("page.el('sync-options-panel').hidden"));
    EXPECT_EQ(rig.eval("page.el('sync-options-save').disabled"), false);

    struct Limit {
      std::string typed;
      int sent;
    };
    // Negative, non-numeric and empty limits become 0. "100.9" is cut down to 100, and "1e3" is
    // read as 1000.
    const std::vector<Limit> limits = {{"-5", 0}, {"abc", 0}, {"", 0}, {"100.9", 100}, {"100", 100}, {"1e3", 1000}};
    for (const Limit& limit : limits) {
      SCOPED_TRACE(limit.typed);
      rig.eval("page.click('sync-options-btn')");
      // Spaces, a tab and blank lines are trimmed away, so the excludes become {"node_modules",
      // "*.bak"}. The interval is set directly on the select.
      rig.eval("(page.type('sync-up-limit', " + js(limit.typed) + "), page.type('sync-down-limit', " +
               js(limit.typed) + "), page.type('sync-excludes', '\\n  node_modules  \\n\\n\\t*.bak\\n'),"
               " page.el('sync-interval').value = '300000', page.click('sync-options-save'))");
      auto call = rig.take("sync_set_options");
      EXPECT_EQ(call.args, json({{"intervalMs", 300000}, {"excludes", {"node_modules", "*.bak"}},
                                 {"uploadLimitKbps", limit.sent}, {"downloadLimitKbps", limit.sent}}));
      // Every round is rejected so the form stays open for the checks below.
      call.responder.reject("invalid interval");
      rig.settle();
      EXPECT_EQ(rig.eval("page.line('sync-options-status')"),
                line("Could not save options — invalid interval", "error"));
      EXPECT_EQ(rig.eval("[page.shown('sync-options-panel'), page.el('sync-options-save').disabled]"),
                json({true, false}));
      // Closing before the next round lets the options button reopen the form.
      rig.eval("page.click('sync-options-cancel')");
    }
  });
}

TEST(SyncPanel, AStoredZeroIntervalShowsThirtySecondsAndTwoMinutesShowInSeconds) {
  PageRig::run({}, [](PageRig& rig) {
    // A zero interval still selects the "30s" option.
    open_with(rig, sync_state({{"intervalMs", 0}}));
    rig.eval("page.click('sync-options-btn')");
    EXPECT_EQ(rig.eval("page.el('sync-interval').selectedOptions[0].textContent"), "30s");
    rig.eval("page.click('sync-options-cancel')");
    rig.eval("page.click('sync-pause-btn')");
    // The sync_set_paused answer is a state that the page renders, which is how a 120000 ms
    // interval reaches the form here.
    rig.take("sync_set_paused").responder.resolve(sync_state({{"intervalMs", 120000}}));
    rig.settle();
    rig.eval("page.click('sync-options-btn')");
    // The new interval is labelled in seconds, "120s", and the select holds seven options.
    EXPECT_EQ(rig.eval("[page.el('sync-interval').selectedOptions[0].textContent, page.el('sync-interval').options.length]"),
              json({"120s", 7}));
  });
}

TEST(SyncPanel, SetUpSendsThePasswordOnlyWhenOneIsTyped) {
  PageRig::run({}, [](PageRig& rig) {
    open_with(rig, kNoSync);
    rig.eval("page.click('sync-setup-btn')");
    // Unconfigured, the server field defaults to the settings' serverUrl, focus starts there and
    // disconnect is hidden. The password placeholder reads "(unchanged)".
    EXPECT_EQ(rig.eval("[page.el('sync-server').value, page.el('sync-password').placeholder, document.activeElement.id,"
                       " page.shown('sync-disconnect'), page.el('sync-setup-btn').getAttribute('aria-expanded')]"),
              json({"https://orvix.example.org", "(unchanged)", "sync-server", false, "true"}))
        << "the shell's own server is the default";
    // Email and folder are typed with spaces around them; they are sent trimmed. remoteBase is
    // sent empty, and without a password the key is left out.
    rig.eval("(page.type('sync-email', ' bob@example.com '), page.type('sync-dir', ' /home/bob/Drive '),"
             " page.click('sync-connect'))");
    auto first = rig.take("sync_set_config");
    EXPECT_EQ(first.args, json({{"serverUrl", "https://orvix.example.org"}, {"email", "bob@example.com"},
                                {"localDir", "/home/bob/Drive"}, {"remoteBase", ""}}));
    // The connect button and the form line both show the pending state.
    EXPECT_EQ(rig.eval("[page.button('sync-connect'), page.line('sync-form-status')]"),
              json({{{"disabled", true}, {"spinner", true}, {"label", "Connecting…"}}, line("Connecting…", "info")}));
    first.responder.reject("a password is required");
    rig.settle();
    EXPECT_EQ(rig.eval("page.line('sync-form-status')"), line("Could not connect — a password is required", "error"));
    // After the rejection the label is back, and the folder field keeps the untrimmed text.
    EXPECT_EQ(rig.eval("[page.button('sync-connect').label, page.el('sync-dir').value]"),
              json({"Connect & sync", " /home/bob/Drive "}));

    rig.eval("(page.type('sync-password', ' secret with spaces '), page.click('sync-connect'))");
    auto second = rig.take("sync_set_config");
    // The password is not trimmed, unlike the other fields.
    EXPECT_EQ(second.args["password"], " secret with spaces ") << "sent as typed";
    second.responder.resolve(sync_state());
    rig.settle();
    // Success closes the panel, empties the password field and renders the answered state's
    // localDir as the summary.
    EXPECT_EQ(rig.eval("[page.shown('sync-panel'), page.el('sync-password').value, page.el('sync-summary').textContent]"),
              json({false, "", "/home/bob/OrvixDrive"}));

    // Changing the account later: the fields come from the state, the password stays empty.
    rig.eval("page.click('sync-setup-btn')");
    // When configured, focus goes to the folder field rather than the server field.
    EXPECT_EQ(rig.eval("[page.el('sync-server').value, page.el('sync-email').value, page.el('sync-dir').value,"
                       " page.el('sync-remote-base').value, page.el('sync-password').value, document.activeElement.id]"),
              json({"https://dav.example.org", "bob@example.com", "/home/bob/OrvixDrive", "Projects", "", "sync-dir"}));
    rig.eval("page.click('sync-connect')");
    // The password field is empty, so the key is left out, which the placeholder calls
    // "(unchanged)".
    EXPECT_FALSE(rig.take("sync_set_config").args.contains("password"));
  });
}

TEST(SyncPanel, StopSyncingReturnsToTheUnconfiguredGroup) {
  PageRig::run({}, [](PageRig& rig) {
    // Two conflicts make the page list them; the empty answer just settles that load.
    open_with(rig, sync_state({{"conflicts", 2}}));
    rig.take("sync_list_conflicts").responder.resolve(json::array());
    // Activity is opened so the check at the end can show it is hidden again.
    rig.eval("page.click('sync-activity-btn')");
    rig.take("sync_get_activity").responder.resolve(json::array());
    // Disconnect sits in the set-up panel, which is opened first.
    rig.eval("page.click('sync-setup-btn')");
    rig.eval("page.click('sync-disconnect')");
    auto refused = rig.take("sync_disconnect");
    // Disabled while sync_disconnect is pending.
    EXPECT_EQ(rig.eval("page.el('sync-disconnect').disabled"), true);
    refused.responder.reject("busy");
    rig.settle();
    // A refusal shows in the form's line with the "Could not save setting — " prefix and frees the
    // button.
    EXPECT_EQ(rig.eval("[page.line('sync-form-status'), page.el('sync-disconnect').disabled]"),
              json({line("Could not save setting — busy", "error"), false}));
    rig.eval("page.click('sync-disconnect')");
    // The page renders the unconfigured answer, which hides every sub-panel opened earlier.
    rig.take("sync_disconnect").responder.resolve(kNoSync);
    rig.settle();
    EXPECT_EQ(rig.eval("[page.el('sync-summary').textContent, page.el('sync-setup-btn').textContent,"
                       " page.shown('sync-actions'), page.shown('sync-conflicts'), page.shown('sync-activity'),"
                       " page.shown('sync-options-panel'), page.shown('sync-panel')]"),
              json({"Not set up", "Set up", false, false, false, false, false}));
  });
}

TEST(SyncPanel, ConflictsShowHostileNamesAsTextAndResolveThreeWays) {
  PageRig::run({}, [](PageRig& rig) {
    // The first row carries the hostile name and a conflict copy, and the second an ampersand; all
    // three have detectedMs 0.
    const json conflicts = json::array({{{"path", kHostile}, {"detectedMs", 0}, {"conflictCopy", "x"}},
                                        {{"path", "b & c.txt"}, {"detectedMs", 0}},
                                        {{"path", "d.txt"}, {"detectedMs", 0}}});
    open_with(rig, sync_state({{"conflicts", 3}}));
    rig.take("sync_list_conflicts").responder.resolve(conflicts);
    rig.settle();
    EXPECT_EQ(rig.eval("[page.shown('sync-conflicts'), page.el('sync-conflicts-count').textContent]"), json({true, "3"}));
    // Names come back exactly as given, so they were written as text rather than parsed as markup.
    EXPECT_EQ(rig.eval("[...document.querySelectorAll('.conflict-path')].map((e) => e.textContent)"),
              json({kHostile, "b & c.txt", "d.txt"}));
    // No image was created and the onerror script never ran. A detectedMs of 0 leaves the time
    // empty.
    EXPECT_EQ(rig.eval("[document.querySelectorAll('#sync-conflicts-list img').length, window.pwned === undefined,"
                       " page.el('sync-conflicts-list').querySelector('.conflict-when').textContent]"),
              json({0, true, ""}));
    // Button order per row is mine, server, both, which the presses below send as local, remote
    // and both.
    EXPECT_EQ(rig.eval("[...document.querySelectorAll('.conflict-item')[0].querySelectorAll('button')]"
                       ".map((b) => b.textContent)"),
              json({"Keep mine", "Keep server", "Keep both"}));

    // Clicks the given button of the given row, both counted from 0.
    const auto press = [&](int row, int button) {
      rig.eval("document.querySelectorAll('.conflict-item')[" + std::to_string(row) +
               "].querySelectorAll('button')[" + std::to_string(button) + "].click()");
    };
    // A refusal leaves the row, usable again.
    press(0, 1);
    auto refused = rig.take("sync_resolve_conflict");
    EXPECT_EQ(refused.args, json({{"path", kHostile}, {"resolution", "remote"}}));
    // The whole row is disabled while its request is pending.
    EXPECT_EQ(rig.eval("[...document.querySelectorAll('.conflict-item')[0].querySelectorAll('button')].map((b) => b.disabled)"),
              json({true, true, true}));
    refused.responder.reject("the server's copy is gone");
    rig.settle();
    EXPECT_EQ(rig.eval("[...document.querySelectorAll('.conflict-item')[0].querySelectorAll('button')].map((b) => b.disabled)"),
              json({false, false, false}));
    // Conflict errors go to the group's status line, not to a row.
    EXPECT_EQ(rig.eval("page.line('sync-status-line')"),
              line("Could not resolve the conflict — the server's copy is gone", "error"));

    press(0, 0);
    auto local = rig.take("sync_resolve_conflict");
    EXPECT_EQ(local.args["resolution"], "local");
    // The page renders the answered list, so the rows are now "b & c.txt" and "d.txt".
    local.responder.resolve(json::array({conflicts[1], conflicts[2]}));
    rig.settle();
    // Row 1 is now "d.txt", and "Keep both" sends "both".
    press(1, 2);
    auto both = rig.take("sync_resolve_conflict");
    EXPECT_EQ(both.args, json({{"path", "d.txt"}, {"resolution", "both"}}));
    both.responder.resolve(json::array({conflicts[1]}));
    rig.settle();
    // The count follows the length of the answered list.
    EXPECT_EQ(rig.eval("page.el('sync-conflicts-count').textContent"), "1");

    // The last one: the sub-panel goes without another state load.
    const auto loads = rig.calls_of("sync_get_state").size();
    press(0, 0);
    rig.take("sync_resolve_conflict").responder.resolve(json::array());
    rig.settle();
    // An empty answer hides the sub-panel and sets the count to "0" with no rows left.
    EXPECT_EQ(rig.eval("[page.shown('sync-conflicts'), page.el('sync-conflicts-count').textContent,"
                       " page.el('sync-conflicts-list').children.length]"),
              json({false, "0", 0}));
    EXPECT_EQ(rig.calls_of("sync_get_state").size(), loads);
  });
}

TEST(SyncPanel, ActivityShowsEachEntryAsTextWithItsIcon) {
  PageRig::run({}, [](PageRig& rig) {
    open_with(rig, sync_state());
    rig.eval("page.click('sync-activity-btn')");
    auto first = rig.take("sync_get_activity");
    first.responder.resolve(json::array());
    rig.settle();
    // An empty first load shows the empty note, and the button reports itself expanded.
    EXPECT_EQ(rig.eval("[page.shown('sync-activity'), page.shown('sync-activity-empty'),"
                       " page.el('sync-activity-btn').getAttribute('aria-expanded')]"),
              json({true, true, "true"}));

    // One entry per kind. The error entry has a detail instead of a path, and the unknown kind has
    // neither.
    const json log = json::array({
        {{"tsMs", 0}, {"kind", "upload"}, {"path", kHostile}},
        {{"tsMs", 0}, {"kind", "download"}, {"path", "in/b.txt"}},
        {{"tsMs", 0}, {"kind", "deleteRemote"}, {"path", "c.txt"}},
        {{"tsMs", 0}, {"kind", "mkdirLocal"}, {"path", "d"}},
        {{"tsMs", 0}, {"kind", "conflict"}, {"path", "e.txt"}},
        {{"tsMs", 0}, {"kind", "error"}, {"detail", "<b>401</b> & \"Unauthorized\""}},
        {{"tsMs", 0}, {"kind", "resolveKeepBoth"}, {"path", "f.txt"}},
        {{"tsMs", 0}, {"kind", "<i>novel</i>"}},
    });
    // Closing and reopening fetches the activity again.
    rig.eval("(page.click('sync-activity-btn'), page.click('sync-activity-btn'))");
    rig.take("sync_get_activity").responder.resolve(log);
    rig.settle();
    EXPECT_EQ(rig.eval("page.shown('sync-activity-empty')"), false);
    // Per row: icon text, icon class, shown text, whether the title repeats it, and the time
    // (empty for tsMs 0). The error row shows its detail, the unknown kind shows the kind itself
    // with the fallback icon, and mkdirLocal shares the del class.
    EXPECT_EQ(rig.eval("[...document.querySelectorAll('.activity-item')].map((item) => ["
                       "item.querySelector('.activity-icon').textContent,"
                       "item.querySelector('.activity-icon').className,"
                       "item.querySelector('.activity-path').textContent,"
                       "item.querySelector('.activity-path').title === item.querySelector('.activity-path').textContent,"
                       "item.querySelector('.activity-time').textContent])"),
              json({{"↑", "activity-icon up", kHostile, true, ""},
                    {"↓", "activity-icon down", "in/b.txt", true, ""},
                    {"×", "activity-icon del", "c.txt", true, ""},
                    {"+", "activity-icon del", "d", true, ""},
                    {"⚠", "activity-icon warn", "e.txt", true, ""},
                    {"!", "activity-icon err", "<b>401</b> & \"Unauthorized\"", true, ""},
                    {"✓", "activity-icon down", "f.txt", true, ""},
                    {"•", "activity-icon del", "<i>novel</i>", true, ""}}));
    // None of the markup in paths, details or kinds became elements, and no script ran.
    EXPECT_EQ(rig.eval("[document.querySelectorAll('#sync-activity-list img, #sync-activity-list b,"
                       " #sync-activity-list i').length, window.pwned === undefined]"),
              json({0, true}));

    // A failed or odd reload leaves the rows.
    rig.eval("(page.click('sync-activity-btn'), page.click('sync-activity-btn'))");
    // A non-array answer is ignored, so the eight earlier rows stay.
    rig.take("sync_get_activity").responder.resolve({{"not", "a list"}});
    rig.settle();
    EXPECT_EQ(rig.eval("page.el('sync-activity-list').children.length"), 8);
  });
}

TEST(SyncPanel, ActionsReportTheirFailuresWhereThePageSays) {
  PageRig::run({}, [](PageRig& rig) {
    open_with(rig, sync_state());
    // Two presses make two sync_now calls; the null success adds no line, and the rejection shows
    // under the "Could not connect — " prefix.
    rig.eval("(page.click('sync-now-btn'), page.click('sync-now-btn'))");
    rig.take("sync_now").responder.resolve(nullptr);
    rig.take("sync_now").responder.reject("drive sync is not set up");
    rig.settle();
    EXPECT_EQ(rig.eval("page.line('sync-status-line')"),
              line("Could not connect — drive sync is not set up", "error"));

    rig.eval("page.click('sync-pause-btn')");
    auto pause = rig.take("sync_set_paused");
    // The stored state is not paused, so the press asks for paused true.
    EXPECT_EQ(pause.args, json({{"paused", true}}));
    EXPECT_EQ(rig.eval("page.el('sync-pause-btn').disabled"), true);
    pause.responder.reject("worker stopped");
    rig.settle();
    // After the rejection the button is usable again and still reads "Pause", because the pause
    // did not take effect.
    EXPECT_EQ(rig.eval("[page.el('sync-pause-btn').disabled, page.el('sync-pause-btn').textContent,"
                       " page.line('sync-status-line')]"),
              json({false, "Pause", line("Could not connect — worker stopped", "error")}));

    rig.eval("page.click('sync-open-btn')");
    // The rejected folder open writes nothing, so the line still shows the pause error.
    rig.take("sync_open_folder").responder.reject("no file manager");
    rig.settle();
    EXPECT_EQ(rig.eval("page.line('sync-status-line')"),
              line("Could not connect — worker stopped", "error")) << "opening the folder fails silently";
  });
}

}  // namespace
}  // namespace orvix::testing
