// The page's layout in WebKitGTK: in each of its six languages, at the settings window's size,
// every button and text ends inside its group, and no two controls lie over each other.
// Screenshots of each open group are saved for a person to look at.
#include <gtest/gtest.h>

#include "ui/tests/page_rig.hpp"
#include "ui/tests/shell_answers.hpp"

namespace orvix::testing {
namespace {

using nlohmann::json;

const std::vector<std::string> kLanguages = {"en-US", "nl-NL", "de-DE", "fr-FR", "it-IT", "es-ES"};

// What runs past the box of its group (the groups cut off what leaves their rounded frame) or
// past the window, and which controls overlap; an empty list when everything fits. Text that
// a box cuts short with an ellipsis on purpose is measured by that box.
constexpr const char* kMisfits = R"((() => {
  const slack = 0.5;
  const out = [];
  const rendered = (e) => e.getClientRects().length > 0;
  const name = (e) => e.id || e.dataset.i18n || e.getAttribute('class') || e.tagName.toLowerCase();
  const groupName = (g) => g.id || g.previousElementSibling?.dataset.i18n ||
                           g.querySelector('[data-i18n]')?.dataset.i18n || name(g);
  const inner = (e) => { const r = e.getBoundingClientRect();
    const left = r.left + e.clientLeft, top = r.top + e.clientTop;
    return {left, top, right: left + e.clientWidth, bottom: top + e.clientHeight}; };
  const past = (r, box) => Math.max(box.left - r.left, r.right - box.right, box.top - r.top, r.bottom - box.bottom);
  const clips = (e) => e.tagName === 'BUTTON' || getComputedStyle(e).overflowX !== 'visible';
  const page = {left: 0, right: document.documentElement.clientWidth, top: -Infinity, bottom: Infinity};
  for (const group of [...document.querySelectorAll('.group, .card')].filter(rendered)) {
    const where = groupName(group), box = inner(group);
    const wide = past(group.getBoundingClientRect(), page);
    if (wide > slack) out.push(`${where} runs ${Math.round(wide)} px past the window`);
    for (const e of [...group.querySelectorAll('*')].filter(rendered)) {
      const r = e.getBoundingClientRect();
      if (r.width <= 1 && r.height <= 1) continue;  // a visually hidden checkbox
      const by = past(r, box);
      if (by > slack) out.push(`${name(e)} runs ${Math.round(by)} px past ${where}`);
    }
    const walker = document.createTreeWalker(group, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      if (!text.data.trim()) continue;
      let clip = text.parentElement;
      while (clip !== group && !clips(clip)) clip = clip.parentElement;
      if (clip !== group && getComputedStyle(clip).textOverflow === 'ellipsis') continue;
      const range = document.createRange();
      range.selectNodeContents(text);
      for (const r of range.getClientRects()) {
        for (const holder of new Set([clip, group])) {
          const by = past(r, inner(holder));
          const what = holder === group ? where : name(holder);
          if (by > slack) out.push(`"${text.data.trim()}" runs ${Math.round(by)} px past ${what}`);
        }
      }
    }
    const controls = [...group.querySelectorAll('button, select, textarea, input:not(.switch-input)')].filter(rendered);
    controls.forEach((a, i) => controls.slice(i + 1).forEach((b) => {
      const ra = a.getBoundingClientRect(), rb = b.getBoundingClientRect();
      const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
      const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
      if (w > slack && h > slack) out.push(`${name(a)} overlaps ${name(b)}`);
    }));
  }
  return out;
})())";

json configured_sync() {
  json state = kNoSync;
  state.update({{"configured", true}, {"serverUrl", "https://orvix.example.org"},
                {"email", "robin.vandenberghe@example.org"}, {"localDir", "/home/robin/OrvixDrive"},
                {"remoteBase", "Documents"}, {"intervalMs", 60000}, {"excludes", {"*.tmp"}},
                {"conflicts", 2}, {"status", sync_status("idle", "Up to date · 1,204 files")}});
  return state;
}

std::string short_name(const std::string& language) { return language.substr(0, 2); }

// Shows the element at the bottom of the window (so the group above it shows too) and saves
// what the window shows.
void shoot(PageRig& rig, const std::string& id, const std::string& name) {
  rig.eval("page.el(" + js(id) + ").scrollIntoView({block: 'end'})");
  rig.settle();
  EXPECT_FALSE(rig.screenshot(name).empty());
}

TEST(LocalPageLayout, EveryOpenGroupOfTheSettingsViewFitsItsWindowInEachLanguage) {
  for (const std::string& language : kLanguages) {
    SCOPED_TRACE(language);
    PageOptions options;
    options.language = language;
    PageRig::run(options, [&](PageRig& rig) {
      const std::string lang = short_name(language);
      rig.answer("get_settings", settings_answer());
      const double now = rig.eval("Date.now()").get<double>();
      rig.answer("sync_list_conflicts",
                 json::array({{{"path", "Projects/Quarterly planning/budget draft (final).ods"},
                               {"detectedMs", now - 90000}},
                              {{"path", "Photos/2024/beach.jpg"}, {"detectedMs", now - 129600000}}}));
      rig.answer("sync_get_activity",
                 json::array({{{"tsMs", now - 30000}, {"kind", "upload"}, {"path", "Projects/report.pdf"}}}));
      rig.answer("sync_get_state", configured_sync());
      rig.settle();
      ASSERT_TRUE(rig.wait_until("document.querySelectorAll('.conflict-item').length === 2"));
      // Transitions do not advance in the headless rig: show the switches where they end.
      rig.eval("document.head.appendChild(Object.assign(document.createElement('style'),"
               " {textContent: '*, *::after { transition: none !important; }'}))");

      // The change panel with Disconnect, the drive-sync set-up with Stop syncing and the
      // conflicts, all open at once; then the options, which close the set-up.
      rig.eval("(page.click('change-btn'), page.click('sync-setup-btn'), page.click('sync-activity-btn'))");
      rig.settle();
      ASSERT_EQ(rig.eval("['change-panel', 'disconnect-btn', 'sync-panel', 'sync-disconnect', 'sync-conflicts']"
                         ".every(page.shown)"),
                true);
      EXPECT_EQ(rig.eval(kMisfits), json::array());
      shoot(rig, "change-panel", "layout-" + lang + "-change-panel");
      shoot(rig, "sync-conflicts", "layout-" + lang + "-sync-conflicts");
      shoot(rig, "sync-panel", "layout-" + lang + "-sync-setup");

      rig.eval("page.click('sync-options-btn')");
      rig.settle();
      ASSERT_EQ(rig.eval("page.shown('sync-options-panel')"), true);
      EXPECT_EQ(rig.eval(kMisfits), json::array());
      shoot(rig, "sync-options-panel", "layout-" + lang + "-sync-options");
    });
  }
}

TEST(LocalPageLayout, TheSetupCardFitsTheSettingsWindowsSizeInEachLanguage) {
  for (const std::string& language : kLanguages) {
    SCOPED_TRACE(language);
    PageOptions options;
    options.language = language;
    options.path = "index.html";
    PageRig::run(options, [&](PageRig& rig) {
      rig.eval("page.click('connect-btn')");  // the empty address's error line
      rig.settle();
      EXPECT_EQ(rig.eval(kMisfits), json::array());
      EXPECT_FALSE(rig.screenshot("layout-" + short_name(language) + "-setup-view").empty());
    });
  }
}

}  // namespace
}  // namespace orvix::testing
