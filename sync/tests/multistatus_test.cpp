// Reading PROPFIND answers: small hand-written answers for each rule, and one answer as the
// rig's Apache really wrote it.
#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "sync/src/webdav/remote_listing.hpp"

namespace orvix::sync {
namespace {

std::string block(const std::string& href, const std::string& props = "") {
  return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
         "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

std::string multistatus(const std::string& blocks) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">" + blocks +
         "</D:multistatus>";
}

const std::string kDir = "<D:resourcetype><D:collection/></D:resourcetype>";

// An answer for the base folder: its own block first, as every server writes it.
std::string listing(const std::string& blocks) { return multistatus(block("/dav/files/alice/", kDir) + blocks); }

// "path|etag|size|d" per entry, so that a failure shows the whole answer's reading.
std::vector<std::string> read(const std::string& body, std::vector<std::string> base = {},
                              const std::string& folder = "") {
  auto entries = read_multistatus(body, base, folder);
  if (!entries) return {"error: " + entries.error()};
  std::vector<std::string> out;
  for (const auto& e : *entries) {
    out.push_back(e.path + "|" + e.etag + "|" + std::to_string(e.size) + (e.is_dir ? "|d" : "|f"));
  }
  return out;
}

struct Case {
  const char* name;
  std::string body;
  std::vector<std::string> expected;
  std::vector<std::string> base = {};
  std::string folder = "";
};

TEST(Multistatus, HrefsAndPaths) {
  const Case cases[] = {
      {"absolute paths, the folder itself first",
       multistatus(block("/dav/files/alice/", kDir) + block("/dav/files/alice/a.txt") + block("/dav/files/alice/a/b/", kDir)),
       {"a.txt||0|f", "a/b||0|d"}},
      {"full URLs give the same",
       multistatus(block("https://h:8443/x/dav/files/alice/", kDir) + block("http://h/dav/files/alice/a.txt") +
                   block("http://h/dav/files/alice/a/b/", kDir)),
       {"a.txt||0|f", "a/b||0|d"}},
      {"a sub-folder lists itself with or without the slash",
       multistatus(block("/dav/files/alice/a/", kDir) + block("/dav/files/alice/a") + block("/dav/files/alice/a/x")),
       {"a/x||0|f"}, {}, "a"},
      {"the base reported inside a sub-folder is never an entry",
       multistatus(block("/dav/files/alice/", kDir) + block("/dav/files/alice/a/", kDir) + block("/dav/files/alice/a/x")),
       {"a/x||0|f"}, {}, "a"},
      {"decoding",
       listing(block("/dav/files/alice/caf%C3%A9") + block("/dav/files/alice/caf%E9") +
                   block("/dav/files/alice/100%zz%") + block("/dav/files/alice/a%20b%2Bc") +
                   block("/dav/files/alice/a%3Fb%23c")),
       {"caf\xC3\xA9||0|f", "caf\xEF\xBF\xBD||0|f", "100%zz%||0|f", "a b+c||0|f", "a?b#c||0|f"}},
      {"names no file here can have, through an encoded slash, backslash or NUL, are dropped",
       listing(block("/dav/files/alice/a%2Fb") + block("/dav/files/alice/a%5cb") + block("/dav/files/alice/a%00b") +
                   block("/dav/files/alice/ok")),
       {"ok||0|f"}},
      {"names never synced, at any depth below the base",
       multistatus(block("/dav/files/alice/Thumbs.db/", kDir) + block("/dav/files/alice/Thumbs.db/x/.orvix-sync/", kDir) +
                   block("/dav/files/alice/Thumbs.db/x/.DS_Store") + block("/dav/files/alice/Thumbs.db/x/Thumbs.db/y") +
                   block("/dav/files/alice/Thumbs.db/x/thumbs.db")),
       {"x/thumbs.db||0|f"}, {"Thumbs.db"}},
      {"the account's folder without its slash is the folder itself",
       listing(block("/dav/files/alice") + block("/dav/files/alice/y")), {"y||0|f"}},
      {"base segments",
       multistatus(block("/dav/files/alice/Docs/Work/", kDir) + block("/dav/files/alice/Docs/Other/x") +
                   block("/dav/files/alice/Docs/Work/x") + block("/dav/files/alice/Docs") + block("/dav/files/alice/x")),
       {"x||0|f"}, {"Docs", "Work"}},
      {"the account segment is not compared",
       listing(block("/dav/files/someone-else/x") + block("/dav/files/bob%40example.com/y")), {"x||0|f", "y||0|f"}},
      {"XML references in the href are resolved before decoding",
       listing(block("/dav/files/alice/a&amp;b.txt") + block("/dav/files/alice/&lt;x&gt;&quot;&apos;") +
                   block("/dav/files/alice/&#233;&#xE9;&#x1F600;") + block("/dav/files/alice/%26amp;") +
                   block("/dav/files/alice/&bogus;&amp")),
       {"a&b.txt||0|f", "<x>\"'||0|f", "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80||0|f", "&amp;||0|f",
        "&bogus;&amp||0|f"}},
      {"namespace prefixes of any kind, or none, and the case of tags",
       "<multistatus xmlns=\"DAV:\"><response><href>/dav/files/alice/</href></response>"
       "<RESPONSE><href>/dav/files/alice/a</href></RESPONSE>"
       "<ns0:response xmlns:ns0=\"DAV:\"><ns0:href>/dav/files/alice/b</ns0:href></ns0:response></multistatus>",
       {"a||0|f", "b||0|f"}},
      {"the response description element is no response",
       multistatus("<D:responsedescription>x</D:responsedescription>"), {"error: no multistatus"}},
      {"an HTML page holds no response element", "<html><body>Log in</body></html>", {"error: no multistatus"}},
      {"an empty multistatus", multistatus(""), {"error: no multistatus"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.body, c.base, c.folder), c.expected) << c.name;
}

// Answers that are no complete listing of the folder asked about: an error, never fewer entries.
TEST(Multistatus, AnIncompleteOrContradictoryAnswerIsAnError) {
  const std::string big(12 << 20, 'e');  // beyond what the engine's match limit lets a search read
  const std::string after = block("/dav/files/alice/after");
  const Case cases[] = {
      {"an ETag the pattern engine gives up on",
       listing(block("/dav/files/alice/x", "<D:getetag>" + big + "</D:getetag>") + after),
       {"error: the answer could not be read: match limit exceeded"}},
      {"cut short inside a block", listing(after).substr(0, listing(after).size() - 40),
       {"error: incomplete multistatus: a response block is never closed"}},
      {"cut short after a block", listing(after).substr(0, listing(after).size() - 5),
       {"error: incomplete multistatus: no closing multistatus element"}},
      {"a block opened and never closed before another",
       listing("<D:response><D:href>/dav/files/alice/lost</D:href>" + after),
       {"error: incomplete multistatus: a response block is never closed"}},
      {"a block closed that was never opened", listing("</D:response>" + after),
       {"error: incomplete multistatus: a response block closed that was never opened"}},
      {"no block for the folder itself", multistatus(block("/dav/files/alice/a/x")), {"error: no response block for the folder itself"}, {}, "a"},
      {"every href outside the files root",
       multistatus(block("/remote.php/webdav/", kDir) + block("/remote.php/webdav/x")),
       {"error: the answer could not be read: an href outside the files root"}},
      // A member that cannot be placed would be missing under its own name, so read as deleted.
      {"one href outside the files root", listing(block("/webdav/alice/x")),
       {"error: the answer could not be read: an href outside the files root"}},
      {"an empty href", listing(block("")), {"error: the answer could not be read: a response block without an href"}},
      {"a block without an href", listing("<D:response><D:propstat/></D:response>"),
       {"error: the answer could not be read: a response block without an href"}},
      {"a query", listing(block("/dav/files/alice/x?v=1")),
       {"error: the answer could not be read: an href with a query or a fragment"}},
      {"a fragment", listing(block("/dav/files/alice/x#top")),
       {"error: the answer could not be read: an href with a query or a fragment"}},
      // A malformed reference stays as it stands, and its "#" is then a fragment's.
      {"a malformed character reference", listing(block("/dav/files/alice/&#xD800;&#;")),
       {"error: the answer could not be read: an href with a query or a fragment"}},
      {"a dot segment", listing(block("/dav/files/alice/x/%2E%2E/y")),
       {"error: the answer could not be read: an href with a dot segment"}},
      {"a single dot", listing(block("/dav/files/alice/./y")),
       {"error: the answer could not be read: an href with a dot segment"}},
      {"the base folder's block is no block of a sub-folder", listing(block("/dav/files/alice/a/x")),
       {"error: no response block for the folder itself"}, {}, "a"},
      {"an href in a CDATA section", listing(block("<![CDATA[/dav/files/alice/x]]>")),
       {"error: the answer could not be read: an href that is not plain text"}},
      {"an href with blanks around it", listing(block("\n  /dav/files/alice/x\n")),
       {"error: the answer could not be read: an href that is not plain text"}},
      {"one path as a folder and as a file", listing(block("/dav/files/alice/x/", kDir) + block("/dav/files/alice/x")),
       {"error: \"x\" named both as a folder and as a file"}},
      {"one path as a file and as a folder", listing(block("/dav/files/alice/x") + block("/dav/files/alice/x/", kDir)),
       {"error: \"x\" named both as a folder and as a file"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.body, c.base, c.folder), c.expected) << c.name;
}

TEST(Multistatus, WhatStillReads) {
  const std::string big(12 << 20, 'p');
  const Case cases[] = {
      // Only what is captured is searched: a large dead property is read past.
      {"a property of 12 MB that is not captured",
       listing(block("/dav/files/alice/x", "<x:blob>" + big + "</x:blob>") + block("/dav/files/alice/after")),
       {"x||0|f", "after||0|f"}},
      {"a response element inside a dead property belongs to its block",
       listing(block("/dav/files/alice/x", "<x:log><x:response>ok</x:response></x:log><D:getetag>\"e\"</D:getetag>") +
               block("/dav/files/alice/y")),
       {"x|e|0|f", "y||0|f"}},
      {"a dead property whose name begins with response",
       listing(block("/dav/files/alice/x", "<x:response-time>5</x:response-time><x:responses/>") +
               block("/dav/files/alice/y")),
       {"x||0|f", "y||0|f"}},
      {"blanks inside the closing tags, as XML allows",
       "<D:multistatus xmlns:D=\"DAV:\">" + block("/dav/files/alice/", kDir) +
           "<D:response><D:href>/dav/files/alice/x</D:href></D:response \n></D:multistatus\n>",
       {"x||0|f"}},
      {"the same path twice as a file: the later wins",
       listing(block("/dav/files/alice/x", "<D:getetag>1</D:getetag>") + block("/dav/files/alice/x", "<D:getetag>2</D:getetag>")),
       {"x|1|0|f", "x|2|0|f"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.body, c.base, c.folder), c.expected) << c.name;
}

// A few MB of blocks that never close, or of tags that never close inside one block: read to
// the right result (bench/sync_bench prints how long such an answer takes).
TEST(Multistatus, AnswersOfUnclosedTagsAreReadToTheirEnd) {
  const auto repeated = [](const std::string& unit) {
    std::string text;
    while (text.size() < (8u << 20)) text += unit;
    return text;
  };
  const std::string self = block("/dav/files/alice/", kDir);
  const Case cases[] = {
      {"blocks never closed", "<D:multistatus>" + self + repeated("<D:response><D:href>/dav/files/alice/x</D:href>"),
       {"error: incomplete multistatus: a response block is never closed"}},
      {"an ETag never closed", listing("<D:response><D:href>/dav/files/alice/x</D:href>" + repeated("<D:getetag>") + "</D:response>"),
       {"x||0|f"}},
      {"an href tag never ended", listing("<D:response>" + repeated("<D:href") + "</D:response>"),
       {"error: the answer could not be read: a response block without an href"}},
      {"a collection tag never ended",
       listing("<D:response><D:href>/dav/files/alice/x</D:href>" + repeated("<D:collection ") + "</D:response>"),
       {"x||0|f"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.body, c.base, c.folder), c.expected) << c.name;
}

TEST(Multistatus, Properties) {
  const std::pair<std::string, std::string> cases[] = {
      {kDir, "|0|d"},
      {"<D:resourcetype><D:collection /></D:resourcetype>", "|0|d"},
      {"<resourcetype><collection xmlns=\"DAV:\"/></resourcetype>", "|0|d"},
      {"<D:resourcetype><D:collection></D:collection></D:resourcetype>", "|0|d"},
      {"<D:resourcetype><D:collection>\n </D:collection></D:resourcetype>", "|0|d"},
      {"<D:resourcetype><D:collection>x</D:collection></D:resourcetype>", "|0|f"},
      {"<D:resourcetype><D:collections/></D:resourcetype>", "|0|f"},
      {"<D:resourcetype/>", "|0|f"},
      {"<lp1:getetag>\"abc-123\"</lp1:getetag>", "abc-123|0|f"},
      {"<lp1:getetag>W/\"abc\"</lp1:getetag>", "W/\"abc|0|f"},
      {"<lp1:getetag>&quot;abc&quot;</lp1:getetag>", "abc|0|f"},
      {"<lp1:getetag>W/&#34;a&amp;b&#x22;</lp1:getetag>", "W/\"a&b|0|f"},
      {"<lp1:getetag>\"\"a\"b\"\"</lp1:getetag>", "a\"b|0|f"},
      {"<lp1:getetag> \"a\" </lp1:getetag>", " \"a\" |0|f"},
      {"<lp1:getcontentlength> 12 </lp1:getcontentlength>", "|12|f"},
      {"<lp1:getcontentlength>-5</lp1:getcontentlength>", "|-5|f"},
      {"<lp1:getcontentlength>+7</lp1:getcontentlength>", "|7|f"},
      {"<lp1:getcontentlength>12abc</lp1:getcontentlength>", "|0|f"},
      {"<lp1:getcontentlength></lp1:getcontentlength>", "|0|f"},
      {"<lp1:getcontentlength/>", "|0|f"},
      {"<lp1:getcontentlength>-</lp1:getcontentlength>", "|0|f"},
      {"<lp1:getcontentlength>+-5</lp1:getcontentlength>", "|0|f"},
      {"<lp1:getcontentlength>99999999999999999999</lp1:getcontentlength>", "|0|f"},
      {"<lp1:getcontentlength>9223372036854775807</lp1:getcontentlength>", "|9223372036854775807|f"},
  };
  for (const auto& [props, expected] : cases) {
    EXPECT_EQ(read(listing(block("/dav/files/alice/x", props))), std::vector<std::string>{"x|" + expected})
        << props;
  }
}

TEST(Multistatus, AnAnswerOfTheRigsApache) {
  // PROPFIND Depth 1 of the account root, holding "a&b.txt", "café" and the folder "sub dir".
  const std::string body = base::read_file(std::string(ORVIX_SYNC_FIXTURES) + "/apache-propfind.xml").value_or("");
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(read(body), (std::vector<std::string>{"sub dir|W/|0|d", "a&b.txt|G+Fo/4N/BDveF8AxQ0HIQnEEezE=|5|f",
                                                  "caf\xC3\xA9|b8+d+9R57YJpf+5xm5+MYQoR/yo=|2|f"}));
}

TEST(Multistatus, PatternsAreSharedAndCapture) {
  EXPECT_EQ(&init_href_regex(), &init_href_regex());
  EXPECT_EQ(capture_text(init_etag_regex(), "<a:getetag x=\"1\">v</a:getetag>"), "v");
  EXPECT_EQ(capture_text(init_etag_regex(), "<a:getetagx>v</a:getetagx>"), "");
  EXPECT_EQ(capture_text(prop_regex("displayname"), "<D:displayname>\xC3\xA9</D:displayname>"), "\xC3\xA9");
  // A search the engine gives up is an error, not "no match".
  const auto given_up = capture_text(init_etag_regex(), "<getetag>" + std::string(12 << 20, 'e') + "</getetag>");
  ASSERT_FALSE(given_up.has_value());
  EXPECT_EQ(given_up.error(), "match limit exceeded");
}

}  // namespace
}  // namespace orvix::sync
