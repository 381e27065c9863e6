// The page's words and looks in WebKitGTK: the message tables, the language choice, relative
// times, and screenshots of both views at the settings window's and a large window's size.
#include <gtest/gtest.h>

#include "ui/tests/page_rig.hpp"
#include "ui/tests/shell_answers.hpp"

namespace orvix::testing {
namespace {

using nlohmann::json;

// These tests run the page in the rig under a chosen navigator.language and check its texts. They
// cover: that every table holds the same keys, that the markup carries EN's texts, that the
// browser language picks the table by its primary subtag with English as the fallback, that t()
// falls back for missing keys, and how relTime rounds. in_language builds the options each test
// starts from; the default path opens the settings view, and "index.html" opens the setup view.
// The screenshot test renders both views at two window sizes.
PageOptions in_language(const std::string& language, const std::string& path = "index.html#settings") {
  PageOptions options;
  options.language = language;
  options.path = path;
  return options;
}

TEST(LocalPageMessages, EveryTableHoldsTheSameSixtyFourKeysInOrder) {
  PageRig::run(in_language("en-US"), [](PageRig& rig) {
    // There are six tables, in this order; the fr-CA case below relies on the fourth being French.
    EXPECT_EQ(rig.eval("Object.keys(STRINGS)"), json({"en", "nl", "de", "fr", "it", "es"}));
    EXPECT_EQ(rig.eval("Object.keys(EN).length"), 64);
    // Comparing the JSON text of Object.keys is order-sensitive, so the same keys in a different
    // order fail here.
    EXPECT_EQ(rig.eval("Object.values(STRINGS).every((table) =>"
                       " JSON.stringify(Object.keys(table)) === JSON.stringify(Object.keys(EN)))"),
              true);
    EXPECT_EQ(rig.eval("Object.values(STRINGS).every((table) => Object.values(table).every("
                       "(text) => typeof text === 'string' && text !== ''))"),
              true);
    // Shared across the languages: the product name, the example address, the patterns.
    EXPECT_EQ(rig.eval("Object.values(STRINGS).map((table) => [table.title, table.placeholder,"
                       " table.syncExcludesHint.endsWith(' *.tmp, node_modules, build/cache'),"
                       " table.connecting.endsWith('…')])"),
              json::array({json({"Orvix Desktop", "https://orvix.example.com", true, true}),
                           json({"Orvix Desktop", "https://orvix.example.com", true, true}),
                           json({"Orvix Desktop", "https://orvix.example.com", true, true}),
                           json({"Orvix Desktop", "https://orvix.example.com", true, true}),
                           json({"Orvix Desktop", "https://orvix.example.com", true, true}),
                           json({"Orvix Desktop", "https://orvix.example.com", true, true})}));
    // Only the French table, the fourth, writes the unit as "Ko/s"; the others keep "KB/s".
    EXPECT_EQ(rig.eval("Object.values(STRINGS).map((table) => table.syncUpLimit.includes('Ko/s'))"),
              json({false, false, false, true, false, false}));
  });
}

// The markup holds the English texts and uses 43 keys as texts and 3 as placeholders; the
// script uses the rest.
TEST(LocalPageMessages, TheMarkupCarriesTheEnglishTextOfEachKey) {
  PageRig::run(in_language("en-US"), [](PageRig& rig) {
    // The served file is parsed afresh with DOMParser, so the check sees the markup as shipped
    // rather than what the page script wrote into the live document.
    const json markup = rig.eval(
        "fetch('index.html').then((r) => r.text()).then((html) => {"
        "  const doc = new DOMParser().parseFromString(html, 'text/html');"
        "  const texts = [...doc.querySelectorAll('[data-i18n]')];"
        "  const holders = [...doc.querySelectorAll('[data-i18n-placeholder]')];"
        "  return {"
        "    keys: new Set(texts.map((e) => e.dataset.i18n)).size,"
        "    placeholders: [...new Set(holders.map((e) => e.dataset.i18nPlaceholder))],"
        "    wrong: texts.filter((e) => EN[e.dataset.i18n] !== e.textContent).map((e) => e.dataset.i18n)"
        "      .concat(holders.filter((e) => EN[e.dataset.i18nPlaceholder] !== e.placeholder)"
        "      .map((e) => e.dataset.i18nPlaceholder)),"
        "  };"
        "})");
    // This counts distinct keys, so a key used on two elements counts once.
    EXPECT_EQ(markup["keys"], 43);
    EXPECT_EQ(markup["placeholders"], json({"placeholder", "syncPasswordKeep", "syncRemoteBaseHint"}));
    // The comparison is exact: any whitespace around an element's text makes its key count as
    // wrong.
    EXPECT_EQ(markup["wrong"], json::array());
  });
}

// "pt-BR" has no table and falls back to English, as do "" and "x". "DE-at" picking German shows
// that case is ignored, and "es-419" shows that only the primary subtag matters. A time 36 hours
// back reads as "yesterday" in each language.
TEST(LocalPageMessages, TheBrowserLanguagePicksTheTable) {
  struct Case {
    std::string language;
    std::string lang;
    std::string settings_title;
    std::string up_limit;
    std::string yesterday;
  };
  const std::vector<Case> cases = {
      {"nl-BE", "nl", "Desktopinstellingen", "Uploadlimiet (KB/s, 0 = geen limiet)", "gisteren"},
      {"pt-BR", "en", "Desktop settings", "Upload limit (KB/s, 0 = no limit)", "yesterday"},
      {"", "en", "Desktop settings", "Upload limit (KB/s, 0 = no limit)", "yesterday"},
      {"x", "en", "Desktop settings", "Upload limit (KB/s, 0 = no limit)", "yesterday"},
      {"DE-at", "de", "Desktop-Einstellungen", "Upload-Limit (KB/s, 0 = kein Limit)", "gestern"},
      {"fr-CA", "fr", "Paramètres du bureau", "Limite d’envoi (Ko/s, 0 = sans limite)", "hier"},
      {"it", "it", "Impostazioni desktop", "Limite di caricamento (KB/s, 0 = nessun limite)", "ieri"},
      {"es-419", "es", "Ajustes de escritorio", "Límite de subida (KB/s, 0 = sin límite)", "ayer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    PageRig::run(in_language(c.language), [&](PageRig& rig) {
      // The document's lang reports the chosen table, such as "nl" for "nl-BE", while the title
      // stays the same in every language.
      EXPECT_EQ(rig.eval("[document.documentElement.lang, document.title,"
                         " document.querySelector('.settings-hero h1').textContent,"
                         " document.querySelector('[for=sync-up-limit]').textContent,"
                         " relTime(Date.now() - 36 * 3600 * 1000)]"),
                json({c.lang, "Orvix Desktop", c.settings_title, c.up_limit, c.yesterday}));
    });
  }
}

TEST(LocalPageMessages, ScriptTextsComeFromTheChosenTable) {
  PageRig::run(in_language("nl-BE", "index.html"), [](PageRig& rig) {
    // The placeholder is the same in every table, so the Dutch page still shows the example
    // address.
    EXPECT_EQ(rig.eval("page.el('server-input').placeholder"), "https://orvix.example.com");
    // With the address empty, Connect only shows the validation error and sends no probe.
    rig.eval("page.click('connect-btn')");
    rig.settle();
    EXPECT_EQ(rig.eval("page.el('setup-status').textContent"), "Voer een geldige server-URL in");
    // page.type fires an input event, so the page sees the new value before the click.
    rig.eval("(page.type('server-input', 'x'), page.click('connect-btn'))");
    // The call is taken but never resolved, so the probe stays pending while the busy label is
    // read.
    const auto probe = rig.take("probe_server");  // held open: the button stays busy
    EXPECT_EQ(rig.eval("page.button('connect-btn').label"), "Verbinden…");
  });
}

TEST(LocalPageMessages, AKeyMissingFromTheChosenTableFallsBackToTheEnglishText) {
  PageRig::run(in_language("nl-BE"), [](PageRig& rig) {
    rig.answer("get_settings", settings_answer());
    rig.answer("sync_get_state", kNoSync);
    rig.settle();
    // Opening the change panel writes the Connect label through t().
    rig.eval("(delete NL.connect, page.click('change-btn'))");
    EXPECT_EQ(rig.eval("[t('connect'), page.button('change-connect').label, t('cancel')]"),
              json({"Connect", "Connect", "Annuleren"}));
  });
}

TEST(LocalPageMessages, RelativeTimesRoundTowardsTheFutureAndStopAtDays) {
  PageRig::run(in_language("en-GB"), [](PageRig& rig) {
    struct Case {
      std::string offset;  // from now, in script
      std::string text;
    };
    const std::vector<Case> cases = {
        {"-30 * 1000", "30 seconds ago"},
        {"-90 * 1000", "1 minute ago"},  // -1.5 minutes round to -1
        {"-150 * 1000", "2 minutes ago"},  // -2.5 round to -2
        {"-59 * 60 * 1000", "59 minutes ago"},
        {"-2 * 3600 * 1000", "2 hours ago"},
        {"-36 * 3600 * 1000", "yesterday"},  // -1.5 days round to -1
        {"-365 * 86400 * 1000", "365 days ago"},
        {"5 * 1000", "in 5 seconds"},  // a clock ahead of this computer
        {"3 * 86400 * 1000", "in 3 days"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.offset);
      // The offset is spliced in as script text, so its arithmetic is evaluated in the page
      // against the page's own clock.
      EXPECT_EQ(rig.eval("relTime(Date.now() + " + c.offset + ")"), c.text);
    }
    // 0, undefined, a string and NaN all give an empty text, so a zero time is treated as no time
    // at all.
    EXPECT_EQ(rig.eval("[relTime(0), relTime(undefined), relTime('soon'), relTime(NaN)]"),
              json({"", "", "", ""}));

    // The rows word their times with it.
    rig.answer("get_settings", settings_answer({{"notifications", true}, {"autostart", true}}));
    // The time is read from the page's clock so that detectedMs matches the clock relTime uses.
    const json now = rig.eval("Date.now()");
    rig.answer("sync_list_conflicts",
               json::array({{{"path", "a.txt"}, {"detectedMs", now.get<double>() - 90000}}}));
    // sync_get_state has no standing answer here, so its call was held; it is taken and resolved
    // directly, while the conflict list already has its answer.
    rig.take("sync_get_state").responder.resolve(
        {{"configured", true}, {"localDir", "/d"}, {"conflicts", 1}, {"status", {{"state", "idle"}, {"message", ""}}}});
    // The conflict rows appear only after the state arrives, so the test waits for them instead of
    // settling once.
    ASSERT_TRUE(rig.wait_until("document.querySelector('.conflict-when')"));
    // 90 seconds back is -1.5 minutes, which rounds to -1.
    EXPECT_EQ(rig.eval("document.querySelector('.conflict-when').textContent"), "1 minute ago");
  });
}

TEST(LocalPageMessages, WithoutAFormatterTimesAreLocalDatesAndTimes) {
  PageOptions options = in_language("en-US");
  // The init script runs before the page's own script, so the page starts without the formatter.
  // RTF is then null, and relTime uses toLocaleString while still returning empty for 0.
  options.init_script = "delete Intl.RelativeTimeFormat;\n";
  PageRig::run(options, [](PageRig& rig) {
    EXPECT_EQ(rig.eval("[RTF, relTime(1700000000000) === new Date(1700000000000).toLocaleString(), relTime(0)]"),
              json({nullptr, true, ""}));
  });
}

// Saved for a person to look at; the test only checks that they were taken.
TEST(LocalPageLooks, ScreenshotsOfBothViews) {
  // The first size is the default of PageOptions, and the second is a large window.
  const std::vector<platform::Size> sizes = {{460, 640}, {1280, 840}};
  for (const platform::Size size : sizes) {
    const std::string suffix = std::to_string(size.width) + "x" + std::to_string(size.height);
    PageOptions setup = in_language("en-US", "index.html");
    setup.size = size;
    PageRig::run(setup, [&](PageRig& rig) {
      rig.eval("(page.type('server-input', 'orvix.example.org'), page.click('connect-btn'))");
      // A failed probe leaves the setup view showing its error line in the screenshot.
      rig.take("probe_server").responder.resolve({{"ok", false}, {"error", "Server responded with 503"}});
      rig.settle();
      EXPECT_FALSE(rig.screenshot("setup-" + suffix).empty());
    });
    PageOptions settings = in_language("en-US");
    settings.size = size;
    PageRig::run(settings, [&](PageRig& rig) {
      rig.answer("get_settings", settings_answer({{"notifications", true}, {"autostart", true}}));
      const double now = rig.eval("Date.now()").get<double>();
      rig.answer("sync_list_conflicts",
                 json::array({{{"path", "Projects/plan <draft> & notes.odt"}, {"detectedMs", now - 90000}}}));
      rig.answer("sync_get_activity",
                 json::array({{{"tsMs", now - 30000}, {"kind", "upload"}, {"path", "Projects/report.pdf"}},
                              {{"tsMs", now - 7200000}, {"kind", "download"}, {"path", "Photos/2024/beach.jpg"}},
                              {{"tsMs", now - 129600000}, {"kind", "error"}, {"detail", "HTTP 507 Insufficient Storage"}}}));
      rig.take("sync_get_state").responder.resolve(
          {{"configured", true}, {"serverUrl", "https://orvix.example.org"}, {"localDir", "/home/bob/OrvixDrive"},
           {"paused", false}, {"conflicts", 1}, {"intervalMs", 60000},
           {"status", {{"state", "idle"}, {"message", "Up to date · 1,204 files"}}}});
      rig.settle();
      rig.eval("page.click('sync-activity-btn')");
      // Transitions do not advance in the headless rig: show the switches where they end.
      rig.eval("document.head.appendChild(Object.assign(document.createElement('style'),"
               " {textContent: '*, *::after { transition: none !important; }'}))");
      EXPECT_FALSE(rig.screenshot("settings-" + suffix).empty());
    });
  }
}

}  // namespace
}  // namespace orvix::testing
