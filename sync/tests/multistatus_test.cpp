// Reading PROPFIND answers: small hand-written answers for each rule, and one answer as the
// rig's Apache really wrote it.
#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "sync/src/webdav/remote_listing.hpp"

namespace orvix::sync {
namespace {

// Builds a response block whose one propstat carries the given properties under a 200 status.
std::string block(const std::string& href, const std::string& props = "") {
  return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
         "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

// Builds a propstat with its own status, for blocks that mix statuses.
std::string propstat(const std::string& props, const std::string& status) {
  return "<D:propstat><D:prop>" + props + "</D:prop><D:status>" + status + "</D:status></D:propstat>";
}

std::string multistatus(const std::string& blocks) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">" + blocks +
         "</D:multistatus>";
}

// This DAV: marker is what makes a block describe a folder.
const std::string kDir = "<D:resourcetype><D:collection/></D:resourcetype>";

// An answer for the base folder: its own block first, as every server writes it.
std::string listing(const std::string& blocks) { return multistatus(block("/dav/files/alice/", kDir) + blocks); }

// "path|etag|size|d" per entry, so that a failure shows the whole answer's reading.
std::vector<std::string> read(const std::string& body, std::vector<std::string> base = {},
                              const std::string& folder = "") {
  // base holds the base folder's segments below the account's folder. folder is the listed
  // folder's path below the base, and is empty for the base itself.
  auto entries = read_multistatus(body, base, folder);
  // An error comes back as a one-line vector, so a single comparison checks success and failure
  // alike.
  if (!entries) return {"error: " + entries.error()};
  std::vector<std::string> out;
  for (const auto& e : *entries) {
    // A file without an ETag carries a change token made from its length and time. That is why
    // most files here read "size 0, modified " as their tag.
    out.push_back(e.path + "|" + e.etag + "|" + std::to_string(e.size) + (e.is_dir ? "|d" : "|f"));
  }
  return out;
}

struct Case {
  // The name is printed with a failed expectation, because all cases of a test share one
  // expectation line.
  const char* name;
  std::string body;
  std::vector<std::string> expected;
  std::vector<std::string> base = {};
  std::string folder = "";
};

// The folder's own block never appears among the entries, and each path is given below the base,
// so listing "a" yields "a/x.txt". An href may be an absolute path or a full URL, and a sub-folder
// may name itself with or without its trailing slash. Tag names are matched whatever their prefix,
// or none, and whatever their case.
TEST(Multistatus, HrefsAndPaths) {
  // Decoding, traced: "%C3%A9" gives the two bytes of é. A lone "%E9" is no UTF-8 and becomes
  // U+FFFD. "100%zz%" holds no valid escape, so it stays as written. XML references are resolved
  // first, so "%26amp;" decodes to the text "&amp;". Names that decode to a slash, backslash or
  // NUL are dropped without an error. So are names never synced, matched case-sensitively at any
  // depth below the base. The account segment may be any name.
  const Case cases[] = {
      {"absolute paths, the folder itself first",
       multistatus(block("/dav/files/alice/a/", kDir) + block("/dav/files/alice/a/x.txt") + block("/dav/files/alice/a/b/", kDir)),
       {"a/x.txt|size 0, modified |0|f", "a/b||0|d"}, {}, "a"},
      {"full URLs give the same",
       multistatus(block("https://h:8443/x/dav/files/alice/a/", kDir) + block("http://h/dav/files/alice/a/x.txt") +
                   block("http://h/dav/files/alice/a/b/", kDir)),
       {"a/x.txt|size 0, modified |0|f", "a/b||0|d"}, {}, "a"},
      {"a sub-folder lists itself with or without the slash",
       multistatus(block("/dav/files/alice/a/", kDir) + block("/dav/files/alice/a", kDir) + block("/dav/files/alice/a/x")),
       {"a/x|size 0, modified |0|f"}, {}, "a"},
      {"decoding",
       listing(block("/dav/files/alice/caf%C3%A9") + block("/dav/files/alice/caf%E9") +
                   block("/dav/files/alice/100%zz%") + block("/dav/files/alice/a%20b%2Bc") +
                   block("/dav/files/alice/a%3Fb%23c")),
       {"caf\xC3\xA9|size 0, modified |0|f", "caf\xEF\xBF\xBD|size 0, modified |0|f", "100%zz%|size 0, modified |0|f", "a b+c|size 0, modified |0|f", "a?b#c|size 0, modified |0|f"}},
      {"names no file here can have, through an encoded slash, backslash or NUL, are dropped",
       listing(block("/dav/files/alice/a%2Fb") + block("/dav/files/alice/a%5cb") + block("/dav/files/alice/a%00b") +
                   block("/dav/files/alice/ok")),
       {"ok|size 0, modified |0|f"}},
      {"names never synced, in a folder below the base",
       multistatus(block("/dav/files/alice/Thumbs.db/x/", kDir) + block("/dav/files/alice/Thumbs.db/x/.orvix-sync/", kDir) +
                   block("/dav/files/alice/Thumbs.db/x/.DS_Store") + block("/dav/files/alice/Thumbs.db/x/Thumbs.db/") +
                   block("/dav/files/alice/Thumbs.db/x/thumbs.db")),
       {"x/thumbs.db|size 0, modified |0|f"}, {"Thumbs.db"}, "x"},
      {"the account's folder without its slash is the folder itself",
       listing(block("/dav/files/alice", kDir) + block("/dav/files/alice/y")), {"y|size 0, modified |0|f"}},
      {"base segments",
       multistatus(block("/dav/files/alice/Docs/Work/", kDir) + block("/dav/files/alice/Docs/Work/x")), {"x|size 0, modified |0|f"},
       {"Docs", "Work"}},
      {"the account segment is not compared",
       listing(block("/dav/files/someone-else/x") + block("/dav/files/bob%40example.com/y")), {"x|size 0, modified |0|f", "y|size 0, modified |0|f"}},
      {"XML references in the href are resolved before decoding",
       listing(block("/dav/files/alice/a&amp;b.txt") + block("/dav/files/alice/&lt;x&gt;&quot;&apos;") +
                   block("/dav/files/alice/&#233;&#xE9;&#x1F600;") + block("/dav/files/alice/%26amp;")),
       {"a&b.txt|size 0, modified |0|f", "<x>\"'|size 0, modified |0|f", "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80|size 0, modified |0|f", "&amp;|size 0, modified |0|f"}},
      {"namespace prefixes of any kind, or none, and the case of tags",
       "<multistatus xmlns=\"DAV:\"><response><href>/dav/files/alice/</href><propstat><prop><resourcetype>"
       "<COLLECTION/></resourcetype></prop></propstat></response>"
       "<RESPONSE><href>/dav/files/alice/a</href><PROPSTAT><Prop/></PROPSTAT></RESPONSE>"
       "<ns0:response xmlns:ns0=\"DAV:\"><ns0:href>/dav/files/alice/b</ns0:href><ns0:propstat><ns0:prop/>"
       "</ns0:propstat></ns0:response></multistatus>",
       {"a|size 0, modified |0|f", "b|size 0, modified |0|f"}},
      {"the response description element is no response",
       multistatus("<D:responsedescription>x</D:responsedescription>"), {"error: no multistatus"}},
      {"an HTML page holds no response element", "<html><body>Log in</body></html>", {"error: no multistatus"}},
      {"an empty multistatus", multistatus(""), {"error: no multistatus"}},
  };
  // A multistatus with no response block, even one holding a description element, reads as "no
  // multistatus", just like an HTML page.
  for (const auto& c : cases) EXPECT_EQ(read(c.body, c.base, c.folder), c.expected) << c.name;
}

// Answers that are no complete listing of the folder asked about: an error, never fewer entries.
TEST(Multistatus, AnIncompleteOrContradictoryAnswerIsAnError) {
  // The member after the folder's block lets cuts land in two places. Cutting 40 bytes off the end
  // lands inside that block. Cutting 5 only reaches into the closing multistatus tag.
  const std::string after = block("/dav/files/alice/after");
  // Every answer here is refused as a whole; none yields the entries it could read. Dot segments
  // are refused even when encoded as "%2E%2E", and so is a single ".". An href with blanks around
  // it, or one inside CDATA, is refused. A path named once as a folder and once as a file is
  // refused in either order. A member of a member is refused too, as when the base folder's answer
  // comes back for "a".
  const Case cases[] = {
      {"cut short inside a block", listing(after).substr(0, listing(after).size() - 40),
       {"error: incomplete multistatus: a response block is never closed"}},
      {"cut short after a block", listing(after).substr(0, listing(after).size() - 5),
       {"error: incomplete multistatus: no closing multistatus element"}},
      {"a block opened and never closed before another",
       listing("<D:response><D:href>/dav/files/alice/lost</D:href>" + after),
       {"error: incomplete multistatus: a response block is never closed"}},
      {"a block closed that was never opened", listing("</D:response>" + after),
       {"error: the answer could not be read: mismatched tag at line 2, column 217 of the XML"}},
      {"no block for the folder itself", multistatus(block("/dav/files/alice/a/x")), {"error: no response block for the folder itself"}, {}, "a"},
      // A folder replaced by a file since its parent was listed, or a base folder that is a
      // file: read as an empty folder, its files here would count as deleted there.
      {"the folder itself as a file", multistatus(block("/dav/files/alice/a/", "<D:resourcetype/>") + block("/dav/files/alice/a/x")),
       {"error: the answer could not be read: the folder's own block does not mark it as a folder"}, {}, "a"},
      {"the base folder as a file",
       multistatus(block("/dav/files/alice/Docs", "<D:resourcetype/><D:getcontentlength>5</D:getcontentlength>")),
       {"error: the answer could not be read: the folder's own block does not mark it as a folder"}, {"Docs"}},
      {"every href outside the files root",
       multistatus(block("/remote.php/webdav/", kDir) + block("/remote.php/webdav/x")),
       {"error: the answer could not be read: an href outside the files root"}},
      // A member that cannot be placed would be missing under its own name, so read as deleted.
      {"one href outside the files root", listing(block("/webdav/alice/x")),
       {"error: the answer could not be read: an href outside the files root"}},
      {"an empty href", listing(block("")), {"error: the answer could not be read: a response block without an href"}},
      {"a block without an href", listing("<D:response><D:propstat/></D:response>"),
       {"error: the answer could not be read: a response block without an href"}},
      {"a malformed character reference", listing(block("/dav/files/alice/&#xD800;&#;")),
       {"error: the answer could not be read: reference to invalid character number at line 2, column 252 of the XML"}},
      {"a dot segment", listing(block("/dav/files/alice/x/%2E%2E/y")),
       {"error: the answer could not be read: an href with a dot segment"}},
      {"a single dot", listing(block("/dav/files/alice/./y")),
       {"error: the answer could not be read: an href with a dot segment"}},
      {"the base folder's answer given for a sub-folder", listing(block("/dav/files/alice/a/x")),
       {"error: the answer could not be read: a response block that is neither the folder nor directly inside it"}, {},
       "a"},
      {"an href in a CDATA section", listing(block("<![CDATA[/dav/files/alice/x]]>")),
       {"error: the answer could not be read: a CDATA section inside an href, getetag, getcontentlength or collection "
        "element"}},
      {"an href with blanks around it", listing(block("\n  /dav/files/alice/x\n")),
       {"error: the answer could not be read: an href that is not plain text"}},
      {"one path as a folder and as a file", listing(block("/dav/files/alice/x/", kDir) + block("/dav/files/alice/x")),
       {"error: \"x\" named both as a folder and as a file"}},
      {"one path as a file and as a folder", listing(block("/dav/files/alice/x") + block("/dav/files/alice/x/", kDir)),
       {"error: \"x\" named both as a folder and as a file"}},
  };
  // Each case is checked against its one expected line, so a changed message text fails here as
  // well.
  for (const auto& c : cases) EXPECT_EQ(read(c.body, c.base, c.folder), c.expected) << c.name;
}

// What an XML parser would not read is no listing: a damaged answer read by the patterns
// alone can lose a member, and that member reads as deleted.
TEST(Multistatus, OnlyAWellFormedAnswerIsRead) {
  // The folder's own block, for the cases that write their own document around it.
  const std::string self = block("/dav/files/alice/", kDir);
  // The start of every refusal that comes from reading the XML, whether the message is the
  // parser's or a named construct.
  const std::string refused = "error: the answer could not be read: ";
  // The shared end of the messages about markup inside a captured value.
  const std::string inside_value = " inside an href, getetag, getcontentlength or collection element";
  const std::string prolog = "<?xml version=\"1.0\"?>\n";
  // Errors found by the parser carry its message with the line and column, while the other
  // refusals name the construct. A document type is refused even when it declares nothing.
  // Comments and processing instructions are refused wherever they stand. Inside any captured
  // value, CDATA or a child element is refused, and text inside a collection marker is refused as
  // well. The root has to be a multistatus: another root element and an empty body both give "no
  // multistatus".
  const Case cases[] = {
      {"a closing tag misspelt",
       listing("<D:response><D:href>/dav/files/alice/x</D:href><D:propstat><D:prop/></D:propstal></D:response>"),
       {"error: the answer could not be read: mismatched tag at line 2, column 285 of the XML"}},
      {"an ampersand that starts no reference", listing(block("/dav/files/alice/a&b")),
       {"error: the answer could not be read: not well-formed (invalid token) at line 2, column 255 of the XML"}},
      {"an entity no declaration defines", listing(block("/dav/files/alice/&n;")),
       {"error: the answer could not be read: undefined entity at line 2, column 252 of the XML"}},
      {"a second document after the first", listing("") + multistatus(block("/dav/files/alice/x")),
       {"error: the answer could not be read: junk after document element at line 2, column 231 of the XML"}},
      // An entity could stand for a name, and servers send no declarations.
      {"a document type declaring an entity",
       prolog + "<!DOCTYPE D:multistatus [<!ENTITY n \"x\">]>\n<D:multistatus xmlns:D=\"DAV:\">" + self +
           block("/dav/files/alice/&n;") + "</D:multistatus>",
       {"error: the answer could not be read: a document type declaration"}},
      {"a document type alone", prolog + "<!DOCTYPE D:multistatus>\n<D:multistatus xmlns:D=\"DAV:\">" + self + "</D:multistatus>",
       {"error: the answer could not be read: a document type declaration"}},
      // The patterns would read a commented-out href, ETag or collection as markup.
      {"a commented-out member", listing("<!-- " + block("/dav/files/alice/x") + " -->"),
       {"error: the answer could not be read: a comment"}},
      {"a commented-out href before the block's own",
       listing("<D:response><!-- <D:href>/dav/files/alice/y</D:href> --><D:href>/dav/files/alice/x</D:href></D:response>"),
       {"error: the answer could not be read: a comment"}},
      // Under Unicode case folding the patterns read it as a response; XML 1.0 names hold no
      // long s (U+017F).
      {"a response element spelt with a long s",
       listing("<D:re\xC5\xBFponse><D:href>/dav/files/alice/x</D:href></D:re\xC5\xBFponse>"),
       {"error: the answer could not be read: not well-formed (invalid token) at line 2, column 220 of the XML"}},
      // The patterns would read such markup as the value, or miss the folder marker and read
      // the folder as a file.
      {"a processing instruction among the blocks", listing("<?x y?>" + block("/dav/files/alice/x")),
       {"error: the answer could not be read: a processing instruction"}},
      {"a processing instruction in an ETag", listing(block("/dav/files/alice/x", "<D:getetag>\"e\"<?x y?></D:getetag>")),
       {"error: the answer could not be read: a processing instruction"}},
      {"a processing instruction in a folder marker",
       listing(block("/dav/files/alice/x/", "<D:resourcetype><D:collection><?x y?></D:collection></D:resourcetype>")),
       {"error: the answer could not be read: a processing instruction"}},
      {"a CDATA section as an ETag", listing(block("/dav/files/alice/x", "<D:getetag><![CDATA[\"e\"]]></D:getetag>")),
       {refused + "a CDATA section" + inside_value}},
      {"a CDATA section as a length",
       listing(block("/dav/files/alice/x", "<D:getcontentlength><![CDATA[5]]></D:getcontentlength>")),
       {refused + "a CDATA section" + inside_value}},
      {"an element inside an ETag", listing(block("/dav/files/alice/x", "<D:getetag>\"e\"<x:y xmlns:x=\"urn:x\"/>\"f\"</D:getetag>")),
       {refused + "an element" + inside_value}},
      {"an element inside an href", listing(block("/dav/files/alice/<x:y xmlns:x=\"urn:x\"/>x")), {refused + "an element" + inside_value}},
      {"an element inside a folder marker",
       listing(block("/dav/files/alice/x/", "<D:resourcetype><D:collection><x:y xmlns:x=\"urn:x\"/></D:collection></D:resourcetype>")),
       {refused + "an element" + inside_value}},
      {"text inside a folder marker",
       listing(block("/dav/files/alice/x/", "<D:resourcetype><D:collection>x</D:collection></D:resourcetype>")),
       {"error: the answer could not be read: a collection element that cannot be read"}},
      {"another element among the blocks", listing("<x:extra xmlns:x=\"urn:x\"/>"),
       {"error: the answer could not be read: an element other than a response block in the multistatus"}},
      {"a root that is no multistatus", prolog + "<D:error xmlns:D=\"DAV:\">" + self + "</D:error>", {"error: no multistatus"}},
      {"an empty body", "", {"error: no multistatus"}},
  };
  // Each body is refused whole; no case yields the members before the damage.
  for (const auto& c : cases) EXPECT_EQ(read(c.body, c.base, c.folder), c.expected) << c.name;
}

// Each block must name one resource, the folder itself or one of its direct members, and say
// what it is.
TEST(Multistatus, EachBlockDescribesTheFolderOrOneOfItsMembers) {
  // An href for the member "x", used in blocks that are assembled from parts.
  const std::string x = "<D:href>/dav/files/alice/x</D:href>";
  const std::string ok = "HTTP/1.1 200 OK";
  const std::string error = "error: the answer could not be read: ";
  // The error for a block that names neither the listed folder nor one of its direct members.
  const std::string elsewhere = error + "a response block that is neither the folder nor directly inside it";
  // A block-level status outside 2xx is an error carrying its code, and a block without a 200
  // propstat does not describe its resource. Traced status lines: a propstat with no status
  // element at all is read, and " HTTP/1.1 200 " with blanks around it reads as 200. An empty
  // status and "2000" do not. With base segments Docs and Work, a sibling, the parent and the
  // account's folder all lie elsewhere.
  const Case cases[] = {
      // Two blocks run together where a "</D:response><D:response>" was lost.
      {"two blocks run together",
       listing("<D:response>" + x + propstat("", ok) + "<D:href>/dav/files/alice/y</D:href>" + propstat(kDir, ok) +
               "</D:response>"),
       {error + "a response block with more than one href"}},
      {"one status for several hrefs",
       listing("<D:response>" + x + "<D:href>/dav/files/alice/y</D:href><D:status>HTTP/1.1 200 OK</D:status></D:response>"),
       {error + "a response block with more than one href"}},
      {"a member the server could not describe",
       listing("<D:response>" + x + "<D:status>HTTP/1.1 404 Not Found</D:status></D:response>"),
       {error + "a response block with the status 404"}},
      {"the folder itself with a status of its own",
       multistatus("<D:response><D:href>/dav/files/alice/</D:href><D:status>HTTP/1.1 403 Forbidden</D:status></D:response>"),
       {error + "a response block with the status 403"}},
      {"a status that is no status line", listing("<D:response>" + x + "<D:status>fine</D:status></D:response>"),
       {error + "a response block with a status that is no HTTP status line"}},
      // Read as a file, a folder there would turn its copy here into a conflict copy.
      {"a status of its own inside 2xx and no propstat",
       listing("<D:response><D:href>/dav/files/alice/x/</D:href><D:status>HTTP/1.1 200 OK</D:status></D:response>"),
       {error + "a response block that does not describe its resource"}},
      {"an href alone", listing("<D:response>" + x + "</D:response>"),
       {error + "a response block that does not describe its resource"}},
      {"properties only under a 403",
       listing("<D:response>" + x + propstat("<D:getetag>\"e\"</D:getetag>", "HTTP/1.1 403 Forbidden") + "</D:response>"),
       {error + "a response block that does not describe its resource"}},
      {"an empty propstat under a 404",
       listing("<D:response>" + x + "<D:propstat><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>"),
       {error + "a response block that does not describe its resource"}},
      {"the resource type only under a 404", listing("<D:response>" + x + propstat(kDir, "HTTP/1.1 404 Not Found") + "</D:response>"),
       {error + "a response block whose resource type comes only with a status other than 200"}},
      {"the resource type under a propstat that states no status",
       listing("<D:response>" + x + "<D:propstat><D:prop>" + kDir + "</D:prop></D:propstat></D:response>"), {"x||0|d"}},
      {"the resource type under a propstat with an empty status",
       listing("<D:response>" + x + propstat(kDir, "") + "</D:response>"),
       {error + "a response block whose resource type comes only with a status other than 200"}},
      {"the resource type under a 200 status with a blank after the code",
       listing("<D:response>" + x + propstat(kDir, " HTTP/1.1 200 ") + "</D:response>"), {"x||0|d"}},
      {"the resource type under a 2000", listing("<D:response>" + x + propstat(kDir, "HTTP/1.1 2000 OK") + "</D:response>"),
       {error + "a response block whose resource type comes only with a status other than 200"}},
      // A depth-1 answer holds the folder and its direct members only.
      {"a member of a member in the base folder's answer", listing(block("/dav/files/alice/a/x")), {elsewhere}},
      {"the base folder in a sub-folder's answer",
       multistatus(block("/dav/files/alice/", kDir) + block("/dav/files/alice/a/", kDir) + block("/dav/files/alice/a/x")),
       {elsewhere}, {}, "a"},
      {"a parent in a sub-folder's answer",
       multistatus(block("/dav/files/alice/a/b/", kDir) + block("/dav/files/alice/a/", kDir)), {elsewhere}, {}, "a/b"},
      {"another folder's answer", multistatus(block("/dav/files/alice/c/", kDir) + block("/dav/files/alice/c/x")),
       {elsewhere}, {}, "a"},
      {"a sibling of the base folder",
       multistatus(block("/dav/files/alice/Docs/Work/", kDir) + block("/dav/files/alice/Docs/Other/x")), {elsewhere},
       {"Docs", "Work"}},
      {"the parent of the base folder",
       multistatus(block("/dav/files/alice/Docs/Work/", kDir) + block("/dav/files/alice/Docs/", kDir)), {elsewhere},
       {"Docs", "Work"}},
      {"the account's folder beside the base folder",
       multistatus(block("/dav/files/alice/Docs/Work/", kDir) + block("/dav/files/alice/x")), {elsewhere},
       {"Docs", "Work"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.body, c.base, c.folder), c.expected) << c.name;
}

// A dead property of `levels` elements, each inside the one before.
std::string nested(int levels) {
  // All the opening tags come first and then as many closing tags, so each level sits inside the
  // one before.
  std::string opening, closing;
  for (int i = 0; i < levels; ++i) {
    opening += "<x:n xmlns:x=\"urn:x\">";
    closing += "</x:n>";
  }
  return opening + closing;
}

TEST(Multistatus, WhatStillReads) {
  // 12 << 20 is 12,582,912 bytes.
  const std::string big(12 << 20, 'p');
  // Nesting, traced: multistatus, response, propstat and prop make four levels, so nested(252)
  // reaches 256 and is read, while nested(253) reaches 257 and is refused. Markup that only looks
  // like a block, such as a response element inside a dead property or a lock token's href,
  // neither splits a block nor adds a second href. Only the 200 propstat's values count: the 404's
  // ETag, its length 9 and its folder marker are ignored, which leaves "e", 3 and a file. Two
  // blocks for one file both come back, in the answer's order.
  const Case cases[] = {
      {"an ETag of 12 MB", listing(block("/dav/files/alice/x", "<D:getetag>" + big + "</D:getetag>")),
       {"x|" + big + "|0|f"}},
      // Only what is captured is searched: a large dead property is read past.
      {"a property of 12 MB that is not captured",
       listing(block("/dav/files/alice/x", "<x:blob xmlns:x=\"urn:x\">" + big + "</x:blob>") + block("/dav/files/alice/after")),
       {"x|size 0, modified |0|f", "after|size 0, modified |0|f"}},
      {"a response element inside a dead property belongs to its block",
       listing(block("/dav/files/alice/x", "<x:log xmlns:x=\"urn:x\"><x:response>ok</x:response></x:log><D:getetag>\"e\"</D:getetag>") +
               block("/dav/files/alice/y")),
       {"x|e|0|f", "y|size 0, modified |0|f"}},
      {"a dead property whose name begins with response",
       listing(block("/dav/files/alice/x", "<x:response-time xmlns:x=\"urn:x\">5</x:response-time><x:responses xmlns:x=\"urn:x\"/>") +
               block("/dav/files/alice/y")),
       {"x|size 0, modified |0|f", "y|size 0, modified |0|f"}},
      {"blanks inside the closing tags, as XML allows",
       "<D:multistatus xmlns:D=\"DAV:\">" + block("/dav/files/alice/", kDir) +
           "<D:response><D:href>/dav/files/alice/x</D:href><D:propstat><D:prop/></D:propstat></D:response \n>"
           "</D:multistatus\n>",
       {"x|size 0, modified |0|f"}},
      // The blocks are the multistatus element's own response children.
      {"response tags in a dead property's CDATA section",
       listing(block("/dav/files/alice/x", "<x:note xmlns:x=\"urn:x\"><![CDATA[</D:response><D:response><D:href>"
                                           "/dav/files/alice/z</D:href>]]></x:note>") +
               block("/dav/files/alice/y")),
       {"x|size 0, modified |0|f", "y|size 0, modified |0|f"}},
      // Apache reports a lock with its token in an href of its own: no second href of the block.
      {"a locked file",
       listing(block("/dav/files/alice/x", "<D:lockdiscovery><D:activelock><D:locktype><D:write/></D:locktype>"
                                           "<D:lockscope><D:exclusive/></D:lockscope><D:depth>0</D:depth>"
                                           "<D:locktoken><D:href>opaquelocktoken:1</D:href></D:locktoken>"
                                           "</D:activelock></D:lockdiscovery>")),
       {"x|size 0, modified |0|f"}},
      {"properties the server lacks under a 404",
       listing("<D:response><D:href>/dav/files/alice/x/</D:href>" + propstat(kDir, "HTTP/1.1 200 OK") +
               propstat("<D:getetag/><D:displayname/>", "HTTP/1.1 404 Not Found") + "</D:response>"),
       {"x||0|d"}},
      // Only a propstat with the status 200 reports values.
      {"values under a 404 before the 200",
       listing("<D:response><D:href>/dav/files/alice/x</D:href>" +
               propstat("<D:getetag>\"gone\"</D:getetag><D:getcontentlength>9</D:getcontentlength>" + kDir,
                        "HTTP/1.1 404 Not Found") +
               propstat("<D:getetag>\"e\"</D:getetag><D:getcontentlength>3</D:getcontentlength><D:resourcetype/>",
                        "HTTP/1.1 200 OK") +
               "</D:response>"),
       {"x|e|3|f"}},
      {"values under a 200 after a 403",
       listing("<D:response><D:href>/dav/files/alice/x/</D:href>" + propstat("<D:getetag/>", "HTTP/1.1 403 Forbidden") +
               propstat("<D:getetag>\"d\"</D:getetag>" + kDir, "HTTP/1.1 200 OK") + "</D:response>"),
       {"x|d|0|d"}},
      // Kept open, each level costs the parser some fifty times its tag's size.
      {"a dead property nested to 256 levels in all",
       listing(block("/dav/files/alice/x", nested(252))), {"x|size 0, modified |0|f"}},
      {"a dead property nested one level deeper",
       listing(block("/dav/files/alice/x", nested(253))),
       {"error: the answer could not be read: elements nested deeper than 256 levels"}},
      {"the same path twice as a file: the later wins",
       listing(block("/dav/files/alice/x", "<D:getetag>1</D:getetag>") + block("/dav/files/alice/x", "<D:getetag>2</D:getetag>")),
       {"x|1|0|f", "x|2|0|f"}},
  };
  // Each case names what it reads, and that name is printed when its expectation fails.
  for (const auto& c : cases) EXPECT_EQ(read(c.body, c.base, c.folder), c.expected) << c.name;
}

// A few MB of blocks that never close, or of tags that never close inside one block: read to
// their end once (bench/sync_bench prints how long such an answer takes), and refused.
TEST(Multistatus, AnswersOfUnclosedTagsAreReadToTheirEnd) {
  // Repeats the unit until the text reaches 8 << 20 bytes, which is 8,388,608, so the last unit
  // may run past that size.
  const auto repeated = [](const std::string& unit) {
    std::string text;
    while (text.size() < (8u << 20)) text += unit;
    return text;
  };
  const std::string self = block("/dav/files/alice/", kDir);
  // Unclosed blocks and unclosed ETags both end at the 256-level limit. A tag that is never ended
  // is refused as an invalid token.
  const Case cases[] = {
      {"blocks never closed", "<D:multistatus xmlns:D=\"DAV:\">" + self + repeated("<D:response><D:href>/dav/files/alice/x</D:href>"),
       {"error: the answer could not be read: elements nested deeper than 256 levels"}},
      {"an ETag never closed", listing("<D:response><D:href>/dav/files/alice/x</D:href>" + repeated("<D:getetag>") + "</D:response>"),
       {"error: the answer could not be read: elements nested deeper than 256 levels"}},
      {"an href tag never ended", listing("<D:response>" + repeated("<D:href") + "</D:response>"),
       {"error: the answer could not be read: not well-formed (invalid token) at line 2, column 234 of the XML"}},
      {"a collection tag never ended",
       listing("<D:response><D:href>/dav/files/alice/x</D:href>" + repeated("<D:collection ") + "</D:response>"),
       {"error: the answer could not be read: not well-formed (invalid token) at line 2, column 276 of the XML"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.body, c.base, c.folder), c.expected) << c.name;
}

// The parser keeps every distinct element name for the whole answer, at many times its
// size: an answer of 8 MB of distinct names is refused before it takes gigabytes.
TEST(Multistatus, AnAnswerThatWouldTakeTheParserFarMoreMemoryThanItsSizeIsRefused) {
  std::string names;
  // Adds empty elements named n0, n1, n2 and so on, each name distinct, until the text reaches 8
  // << 20 bytes.
  for (int i = 0; names.size() < (8u << 20); ++i) names += "<x:n" + std::to_string(i) + "/>";
  // Nothing in this answer is malformed, yet it is refused as a whole rather than read.
  EXPECT_EQ(read(listing(block("/dav/files/alice/x", "<x:p xmlns:x=\"urn:x\">" + names + "</x:p>"))),
            std::vector<std::string>{"error: the answer could not be read: the XML parser would need more memory than "
                                     "the answer's size allows"});
}

TEST(Multistatus, Properties) {
  // ETags, traced: blanks are trimmed, and then every quote mark at either end is removed. So the
  // value that starts and ends with two quotes gives a"b, and W/"abc" keeps its W/ and gives
  // W/"abc. References such as &quot; are resolved first. Lengths may carry blanks and one sign,
  // and "-5" stays negative. "12abc", empty text, a lone sign, "+-5" or a number beyond int64 all
  // read as 0. Only DAV:'s element named exactly collection, directly inside the resource type,
  // makes a folder.
  const std::pair<std::string, std::string> cases[] = {
      {kDir, "|0|d"},
      {"<D:resourcetype><D:collection /></D:resourcetype>", "|0|d"},
      {"<resourcetype xmlns=\"DAV:\"><collection/></resourcetype>", "|0|d"},
      {"<D:resourcetype><D:collection></D:collection></D:resourcetype>", "|0|d"},
      {"<D:resourcetype><D:collection>\n </D:collection></D:resourcetype>", "|0|d"},
      {"<D:resourcetype><a-b:collection xmlns:a-b=\"DAV:\"/></D:resourcetype>", "|0|d"},
      {"<D:resourcetype><a.b:collection xmlns:a.b=\"DAV:\"></a.b:collection></D:resourcetype>", "|0|d"},
      {"<D:resourcetype><D:collections/></D:resourcetype>", "size 0, modified |0|f"},
      {"<D:resourcetype/>", "size 0, modified |0|f"},
      {"<lp1:getetag>\"abc-123\"</lp1:getetag>", "abc-123|0|f"},
      {"<a-b:getetag xmlns:a-b=\"DAV:\">\"e\"</a-b:getetag >", "e|0|f"},
      {"<a.b:getcontentlength xmlns:a.b=\"DAV:\">5</a.b:getcontentlength\n>", "size 5, modified |5|f"},
      {"<lp1:getetag>W/\"abc\"</lp1:getetag>", "W/\"abc|0|f"},
      {"<lp1:getetag>&quot;abc&quot;</lp1:getetag>", "abc|0|f"},
      {"<lp1:getetag>W/&#34;a&amp;b&#x22;</lp1:getetag>", "W/\"a&b|0|f"},
      {"<lp1:getetag>\"\"a\"b\"\"</lp1:getetag>", "a\"b|0|f"},
      {"<lp1:getetag> \"a\" </lp1:getetag>", "a|0|f"},  // the blanks around a tag are layout
      {"<lp1:getcontentlength> 12 </lp1:getcontentlength>", "size 12, modified |12|f"},
      {"<lp1:getcontentlength>-5</lp1:getcontentlength>", "size -5, modified |-5|f"},
      {"<lp1:getcontentlength>+7</lp1:getcontentlength>", "size 7, modified |7|f"},
      {"<lp1:getcontentlength>12abc</lp1:getcontentlength>", "size 0, modified |0|f"},
      {"<lp1:getcontentlength></lp1:getcontentlength>", "size 0, modified |0|f"},
      {"<lp1:getcontentlength/>", "size 0, modified |0|f"},
      {"<lp1:getcontentlength>-</lp1:getcontentlength>", "size 0, modified |0|f"},
      {"<lp1:getcontentlength>+-5</lp1:getcontentlength>", "size 0, modified |0|f"},
      {"<lp1:getcontentlength>99999999999999999999</lp1:getcontentlength>", "size 0, modified |0|f"},
      {"<lp1:getcontentlength>9223372036854775807</lp1:getcontentlength>", "size 9223372036854775807, modified |9223372036854775807|f"},
      // A dead property's text is no property of the block, whatever markup it spells.
      {"<x:note xmlns:x=\"urn:x\"><![CDATA[<D:getetag>\"fake\"</D:getetag>]]></x:note><D:getetag>\"real\"</D:getetag>",
       "real|0|f"},
      {"<x:note xmlns:x=\"urn:x\"><![CDATA[<D:resourcetype><D:collection/></D:resourcetype>]]></x:note><D:resourcetype/>",
       "size 0, modified |0|f"},
      {"<x:note xmlns:x=\"urn:x\"><![CDATA[<D:getcontentlength>99</D:getcontentlength>]]></x:note>"
       "<D:getcontentlength>5</D:getcontentlength>",
       "size 5, modified |5|f"},
      {"<x:note xmlns:x=\"urn:x\"><![CDATA[<D:getetag>\"fake\"</D:getetag><D:getcontentlength>9</D:getcontentlength>"
       "<D:collection/>]]></x:note>",
       "size 0, modified |0|f"},
      // Nor are the elements a dead property holds.
      {"<x:meta xmlns:x=\"urn:x\"><D:getetag>\"fake\"</D:getetag><D:getcontentlength>9</D:getcontentlength>"
       "<D:resourcetype><D:collection/></D:resourcetype></x:meta><D:getetag>\"real\"</D:getetag><D:resourcetype/>",
       "real|0|f"},
      {"<D:resourcetype><x:kind xmlns:x=\"urn:x\"><D:collection/></x:kind></D:resourcetype>", "size 0, modified |0|f"},
  };
  // Each property set is placed in the one propstat of member "x", under a 200 status.
  for (const auto& [props, expected] : cases) {
    // The prop declares the prefix lp1 as Apache's answers do.
    const std::string x = "<D:response><D:href>/dav/files/alice/x</D:href><D:propstat><D:prop xmlns:lp1=\"DAV:\">" +
                          props + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    // A file with no ETag shows its change token, so a length here also appears in that token, as
    // with "size 5".
    EXPECT_EQ(read(listing(x)), std::vector<std::string>{"x|" + expected})
        << props;
  }
}

// Values are the DAV: properties as an XML parser reads them: another namespace's elements
// of the same names (dead properties another client set with PROPPATCH, which Apache lists
// before the live ones) are never read in their place, attributes are no part of a value,
// and references are resolved before a value is read.
TEST(Multistatus, ValuesAreTheDavPropertiesAsTheParserReadsThem) {
  // A namespace declaration for the prefix x, added to tag names to make dead properties.
  const std::string x = " xmlns:x=\"urn:x\"";
  const std::string error = "error: the answer could not be read: ";
  // Wraps the given markup in a response element and nothing else; no propstat is added.
  const auto response = [](const std::string& inside) { return "<D:response>" + inside + "</D:response>"; };
  const std::string ok = "<D:status>HTTP/1.1 200 OK</D:status>";
  // Properties are found by namespace and name. Elements named like DAV: properties but in another
  // namespace, or in none, are passed over even when they come first. Attributes are never part of
  // a value, even when they hold ">". Character references count as text: "&#49;2" reads as the
  // length 12. A blank or line break written as a reference around an href still makes the href
  // not plain text. A CR LF inside a name or an ETag reads as LF.
  const Case cases[] = {
      {"a dead getetag before the live one",
       listing(block("/dav/files/alice/x", "<x:getetag" + x + ">\"fixed\"</x:getetag><D:getetag>\"e\"</D:getetag>")),
       {"x|e|0|f"}},
      {"a getetag laid out on lines of its own",
       listing(block("/dav/files/alice/x", "<D:getetag>\n    W/\"e\"\n  </D:getetag>")),
       {"x|W/\"e|0|f"}},
      {"a dead getetag alone is no tag",
       listing(block("/dav/files/alice/x", "<x:getetag" + x + ">\"fixed\"</x:getetag><D:getcontentlength>3</D:getcontentlength>")),
       {"x|size 3, modified |3|f"}},
      {"a dead resourcetype holding a collection before the live one",
       listing(block("/dav/files/alice/x", "<x:resourcetype" + x + "><x:collection/></x:resourcetype><D:resourcetype/>")),
       {"x|size 0, modified |0|f"}},
      {"a dead resourcetype holding DAV's collection",
       listing(block("/dav/files/alice/x", "<x:resourcetype" + x + "><D:collection/></x:resourcetype><D:resourcetype/>")),
       {"x|size 0, modified |0|f"}},
      {"a dead collection inside the live resourcetype",
       listing(block("/dav/files/alice/x", "<D:resourcetype><x:collection" + x + "/></D:resourcetype>")),
       {"x|size 0, modified |0|f"}},
      {"a dead getcontentlength before the live one",
       listing(block("/dav/files/alice/x", "<x:getcontentlength" + x + ">99</x:getcontentlength>"
                                           "<D:getcontentlength>5</D:getcontentlength><D:getetag>\"e\"</D:getetag>")),
       {"x|e|5|f"}},
      {"properties in no namespace",
       listing(block("/dav/files/alice/x", "<getetag>\"e\"</getetag><resourcetype><collection/></resourcetype>")),
       {"x|size 0, modified |0|f"}},
      {"a dead href and a dead status in the block",
       listing(response("<x:href" + x + ">/dav/files/alice/y</x:href><D:href>/dav/files/alice/x</D:href>" +
                        "<x:status" + x + ">HTTP/1.1 404 Not Found</x:status>" +
                        propstat("<D:getetag>\"e\"</D:getetag>", "HTTP/1.1 200 OK"))),
       {"x|e|0|f"}},
      {"a dead status in the propstat",
       listing(response("<D:href>/dav/files/alice/x</D:href><D:propstat><D:prop><D:getetag>\"e\"</D:getetag></D:prop>"
                        "<x:status" + x + ">HTTP/1.1 404 Not Found</x:status>" + ok + "</D:propstat>")),
       {"x|e|0|f"}},
      {"a response of another namespace in the multistatus", listing("<x:response" + x + "><D:href>/dav/files/alice/y</D:href></x:response>"),
       {error + "an element other than a response block in the multistatus"}},
      {"a prefix never declared", listing(block("/dav/files/alice/x/", "<D:resourcetype><y:collection/></D:resourcetype>")),
       {error + "unbound prefix at line 2, column 299 of the XML"}},
      {"a name of two prefixes", listing(block("/dav/files/alice/x/", "<D:resourcetype><a:b:collection/></D:resourcetype>")),
       {error + "not well-formed (invalid token) at line 2, column 303 of the XML"}},
      {"\">\" in attributes of the href and the getetag",
       listing(response("<D:href a=\">b.txt\">/dav/files/alice/x</D:href>" +
                        propstat("<D:getetag a=\">\">\"e\"</D:getetag>", "HTTP/1.1 200 OK"))),
       {"x|e|0|f"}},
      {"\">\" in an attribute of the collection",
       listing(block("/dav/files/alice/x/", "<D:resourcetype><D:collection a=\">\"/></D:resourcetype>")), {"x||0|d"}},
      {"a character reference in a length", listing(block("/dav/files/alice/x", "<D:getcontentlength>&#49;2</D:getcontentlength>")),
       {"x|size 12, modified |12|f"}},
      {"CR LF in a name and in an ETag, read as the parser ends lines",
       listing(block("/dav/files/alice/a\r\nb", "<D:getetag>\"e\r\nf\"</D:getetag>")), {"a\nb|e\nf|0|f"}},
      {"a blank after an href as a reference", listing(block("/dav/files/alice/a.txt&#32;")),
       {error + "an href that is not plain text"}},
      {"a blank before an href as a reference", listing(block("&#32;/dav/files/alice/a.txt")),
       {error + "an href that is not plain text"}},
      {"a line break after an href as a reference", listing(block("/dav/files/alice/a.txt&#10;")),
       {error + "an href that is not plain text"}},
      {"an element inside a length",
       listing(block("/dav/files/alice/x", "<D:getcontentlength>1<x:y" + x + "/>2</D:getcontentlength>")),
       {error + "an element inside an href, getetag, getcontentlength or collection element"}},
      {"an element inside a last-modified time",
       listing(block("/dav/files/alice/x", "<D:getlastmodified>Mon<x:y" + x + "/></D:getlastmodified>")),
       {error + "an element inside a getlastmodified element"}},
  };
  // A prefix that was never declared, or a name with two prefixes, stops the parser itself.
  for (const auto& c : cases) EXPECT_EQ(read(c.body, c.base, c.folder), c.expected) << c.name;
}

// Servers that write hrefs as JavaScript's encodeURI does leave "#" and "?" raw in names.
// Everything after the files root is path, and still names the folder or a direct member.
TEST(Multistatus, RawHashesAndQuestionMarksArePartOfTheName) {
  const std::string error = "error: the answer could not be read: ";
  // Everything after the authority that begins with the files root counts as path, so "x?v=1" is
  // one name. "x?/y" is a member of a member, and "x#/../y" still holds a dot segment. The listed
  // folder "d#" matches its own href written "d%23/". With a host named dav, the URL's path does
  // not begin with the files root. A "?" right after the host leaves no path at all, so both hrefs
  // lie outside the root.
  const Case cases[] = {
      {"in absolute paths",
       listing(block("/dav/files/alice/a#b.txt") + block("/dav/files/alice/x?v=1") + block("/dav/files/alice/#") +
               block("/dav/files/alice/d?#/", kDir)),
       {"a#b.txt|size 0, modified |0|f", "x?v=1|size 0, modified |0|f", "#|size 0, modified |0|f", "d?#||0|d"}},
      {"in full URLs, after the authority",
       multistatus(block("http://127.0.0.1:8080/dav/files/alice/", kDir) + block("http://127.0.0.1:8080/dav/files/alice/a#b.txt") +
                   block("https://h/dav/files/alice/q?x")),
       {"a#b.txt|size 0, modified |0|f", "q?x|size 0, modified |0|f"}},
      {"in a folder's own href and its members'",
       multistatus(block("/dav/files/alice/d%23/", kDir) + block("/dav/files/alice/d#/e#f")), {"d#/e#f|size 0, modified |0|f"},
       {}, "d#"},
      {"a member of a member behind a \"?\"", listing(block("/dav/files/alice/x?/y")),
       {error + "a response block that is neither the folder nor directly inside it"}},
      {"a dot segment behind a \"#\"", listing(block("/dav/files/alice/x#/../y")), {error + "an href with a dot segment"}},
      // The files root must lie in the URL's path: a host named "dav", or a "?" that ends the
      // authority, leaves none.
      {"a host named dav", multistatus(block("http://dav/files/alice/", kDir)), {error + "an href outside the files root"}},
      {"the files root in a query after the authority", multistatus(block("http://h?/dav/files/alice/", kDir)),
       {error + "an href outside the files root"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.body, c.base, c.folder), c.expected) << c.name;
}

// A file listed without an ETag is told apart by its length and last-modified time: its
// change token changes whenever either does.
TEST(Multistatus, AFileWithoutATagGetsAChangeToken) {
  // The time has a blank before it and a line break after it, and the token holds it trimmed.
  const std::string modified = "<D:getlastmodified> Mon, 12 Jan 2026 10:00:00 GMT\n</D:getlastmodified>";
  const std::string length = "<D:getcontentlength>5</D:getcontentlength>";
  // An ETag of two quote marks counts as none, so the token is used. A time given only under a
  // 404, or only in another namespace, is left out of the token, which then reads "size 5,
  // modified " or "size 0, modified ". A folder gets no token from its time.
  const Case cases[] = {
      {"length and time", listing(block("/dav/files/alice/x", length + modified)),
       {"x|size 5, modified Mon, 12 Jan 2026 10:00:00 GMT|5|f"}},
      {"an empty tag", listing(block("/dav/files/alice/x", "<D:getetag>\"\"</D:getetag>" + length)), {"x|size 5, modified |5|f"}},
      {"a tag wins", listing(block("/dav/files/alice/x", "<D:getetag>\"e\"</D:getetag>" + length + modified)), {"x|e|5|f"}},
      {"a time only under a 404",
       listing("<D:response><D:href>/dav/files/alice/x</D:href>" + propstat(length, "HTTP/1.1 200 OK") +
               propstat(modified, "HTTP/1.1 404 Not Found") + "</D:response>"),
       {"x|size 5, modified |5|f"}},
      {"a dead time", listing(block("/dav/files/alice/x", "<x:getlastmodified xmlns:x=\"urn:x\">then</x:getlastmodified>")),
       {"x|size 0, modified |0|f"}},
      {"a folder keeps no token", listing(block("/dav/files/alice/d/", kDir + modified)), {"d||0|d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.body, c.base, c.folder), c.expected) << c.name;
  // A depth-0 answer about a single file, with that file's own path given as the folder argument,
  // yields the same token for it.
  const auto depth_0 = read_file_answer(multistatus(block("/dav/files/alice/d/x", length + modified)), {}, "d/x");
  ASSERT_TRUE(depth_0.has_value()) << depth_0.error();
  EXPECT_EQ(depth_0->etag, "size 5, modified Mon, 12 Jan 2026 10:00:00 GMT");
}

TEST(Multistatus, AnAnswerOfTheRigsApache) {
  // PROPFIND Depth 1 of the account root, holding "a&b.txt", "café" and the folder "sub dir".
  const std::string body = base::read_file(std::string(ORVIX_SYNC_FIXTURES) + "/apache-propfind.xml").value_or("");
  // An empty body would only give a "no multistatus" error, so a missing fixture stops the test
  // here.
  ASSERT_FALSE(body.empty());
  // The answer's own block for the account's folder is not among the entries.
  EXPECT_EQ(read(body), (std::vector<std::string>{"sub dir|W/|0|d", "a&b.txt|G+Fo/4N/BDveF8AxQ0HIQnEEezE=|5|f",
                                                  "caf\xC3\xA9|b8+d+9R57YJpf+5xm5+MYQoR/yo=|2|f"}));
}

// Written here after what the notes on WebDAV peers say of them: lighttpd encodes names in
// upper-case hex, "&" too, and gives folders a length of 4096; rclone declares the namespace
// on the collection element itself.
TEST(Multistatus, AnswersOfOtherServers) {
  // Full URLs with a port, line breaks between elements, a second namespace declared on the root,
  // and a length given for every folder.
  const std::string lighttpd =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<D:multistatus xmlns:D=\"DAV:\" xmlns:ns0=\"urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/\">\n"
      "<D:response>\n<D:href>http://127.0.0.1:8080/dav/files/alice/</D:href>\n<D:propstat>\n<D:prop>\n"
      "<D:resourcetype><D:collection/></D:resourcetype>\n<D:getcontentlength>4096</D:getcontentlength>\n"
      "<D:getetag>\"1781232\"</D:getetag>\n</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n</D:response>\n"
      "<D:response>\n<D:href>http://127.0.0.1:8080/dav/files/alice/sub%20dir/</D:href>\n<D:propstat>\n<D:prop>\n"
      "<D:resourcetype><D:collection/></D:resourcetype>\n<D:getcontentlength>4096</D:getcontentlength>\n"
      "<D:getetag>\"1781233\"</D:getetag>\n</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n</D:response>\n"
      "<D:response>\n<D:href>http://127.0.0.1:8080/dav/files/alice/a%26b.txt</D:href>\n<D:propstat>\n<D:prop>\n"
      "<D:resourcetype/>\n<D:getcontentlength>5</D:getcontentlength>\n"
      "<D:getetag>\"1781234\"</D:getetag>\n</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n</D:response>\n"
      "<D:response>\n<D:href>http://127.0.0.1:8080/dav/files/alice/caf%C3%A9%3F</D:href>\n<D:propstat>\n<D:prop>\n"
      "<D:resourcetype/>\n<D:getcontentlength>2</D:getcontentlength>\n"
      "<D:getetag>\"1781235\"</D:getetag>\n</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n</D:response>\n"
      "</D:multistatus>\n";
  // No line breaks, the lower-case prefix d declared again on each collection element, and a
  // literal "&amp;" in an href instead of "%26".
  const std::string rclone =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><d:multistatus xmlns:d=\"DAV:\">"
      "<d:response><d:href>/dav/files/alice/</d:href><d:propstat><d:prop><d:resourcetype>"
      "<d:collection xmlns:d=\"DAV:\"/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      "<d:response><d:href>/dav/files/alice/sub%20dir/</d:href><d:propstat><d:prop><d:resourcetype>"
      "<d:collection xmlns:d=\"DAV:\"/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      "<d:response><d:href>/dav/files/alice/a&amp;b.txt</d:href><d:propstat><d:prop><d:resourcetype></d:resourcetype>"
      "<d:getcontentlength>5</d:getcontentlength><d:getetag>\"9f1c2e\"</d:getetag></d:prop>"
      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
  // A folder keeps the length and ETag given for it, quotes removed, and "%3F" decodes to a "?"
  // inside the name.
  EXPECT_EQ(read(lighttpd), (std::vector<std::string>{"sub dir|1781233|4096|d", "a&b.txt|1781234|5|f",
                                                       "caf\xC3\xA9?|1781235|2|f"}));
  // This folder has no ETag, so its tag is empty, while the file keeps its ETag with the quotes
  // removed.
  EXPECT_EQ(read(rclone), (std::vector<std::string>{"sub dir||0|d", "a&b.txt|9f1c2e|5|f"}));
}

}  // namespace
}  // namespace orvix::sync
