// What the client does with peers that are not a well-behaved WebDAV server. These run
// against a tiny responder of the test's own, not Apache: the rig's Apache cannot redirect to
// another host:port, cannot show the headers it received, and never sends a broken answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "sync/src/webdav/etag.hpp"
#include "sync/src/webdav/remote_listing.hpp"
#include "sync/src/webdav/webdav_client.hpp"
#include "base/tests/temp_folder.hpp"
#include "sync/tests/http_responder.hpp"

namespace orvix::sync {
namespace {

using testing::HttpResponder;

// "bob+x@example.com" and "pä ss", Base64 of the UTF-8 bytes joined by ":".
constexpr char kAuthorization[] = "Authorization: Basic Ym9iK3hAZXhhbXBsZS5jb206cMOkIHNz";

class HttpPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("no_proxy", "*", 1); }

  static WebDavClient client_for(const HttpResponder& server) {
    return new_webdav_client(server.url(), "bob+x@example.com", "p\xC3\xA4 ss", "");
  }

  testing::TempFolder folder_;
};

std::string answer(const std::string& status_line, const std::string& headers = "", const std::string& body = "") {
  return "HTTP/1.1 " + status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

bool has_line(const std::string& head, const std::string& line) {
  return ("\r\n" + head + "\r\n").find("\r\n" + line + "\r\n") != std::string::npos;
}

bool has_header(const std::string& head, const std::string& name) {
  return ("\r\n" + head).find("\r\n" + name + ":") != std::string::npos;
}

TEST_F(HttpPeerTest, SendsBasicCredentialsAndOnlyTheHeadersItShould) {
  HttpResponder server([](const std::string&) { return answer("204 No Content"); });
  auto client = client_for(server);
  ASSERT_TRUE(dav_delete(client, "a b.txt").has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& head = requests[0];
  EXPECT_TRUE(head.starts_with("DELETE /dav/files/bob%2Bx%40example.com/a%20b.txt HTTP/1.1\r\n")) << head;
  EXPECT_TRUE(has_line(head, kAuthorization)) << head;
  EXPECT_TRUE(has_line(head, "Accept: */*")) << head;
  EXPECT_FALSE(has_header(head, "User-Agent")) << head;
  EXPECT_FALSE(has_header(head, "Accept-Encoding")) << head;
}

TEST_F(HttpPeerTest, AllRequestsOfAClientShareOneConnection) {
  HttpResponder server(
      [](const std::string& head) {
        const std::string body = head.starts_with("PROPFIND")
                                     ? "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/files/u/b/c/d/</D:href>"
                                       "<D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
                                       "</D:propstat></D:response></D:multistatus>"
                                     : "";
        return "HTTP/1.1 " + std::string(head.starts_with("PROPFIND") ? "207 Multi-Status" : "201 Created") +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      },
      true);
  {
    auto client = new_webdav_client(server.url(), "u", "p", "b/c/d");
    ASSERT_TRUE(ensure_remote_base(client).has_value());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(list_remote(client).has_value());
  }
  EXPECT_EQ(server.requests().size(), 8u);
  EXPECT_EQ(server.connections(), 1);
}

// A write sent where a redirect points would count as done on the configured server, which
// never got it. A redirect is followed only within the server's own origin (scheme, host and
// port); any other fails the request, and the other server never hears of it.
TEST_F(HttpPeerTest, ARedirectIsFollowedOnlyWithinTheServersOrigin) {
  const auto file = folder_ / "a.txt";
  std::ofstream(file) << "content";
  const std::string listing =
      "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/files/u/</D:href><D:propstat><D:prop><D:resourcetype>"
      "<D:collection/></D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
      "</D:multistatus>";
  // Each operation with the answer the server gives where the redirect points; the result is
  // its error text, empty on success.
  struct Operation {
    std::string method, answer;
    std::function<std::string(WebDavClient&)> run;
  };
  const auto error_of = [](const auto& outcome) { return outcome ? std::string() : outcome.error(); };
  const Operation operations[] = {
      {"GET", answer("200 OK", "", "content"), [&](WebDavClient& c) { return error_of(dav_get(c, "x", folder_ / "x.part")); }},
      {"HEAD", answer("200 OK", "ETag: W/\"e1\"\r\n"),
       [&](WebDavClient& c) { return error_of(tag_guard(c, "x", "W/\"e1")); }},
      {"PROPFIND", answer("207 Multi-Status", "", listing), [&](WebDavClient& c) { return error_of(list_remote(c)); }},
      {"MKCOL", answer("201 Created"),
       [&](WebDavClient& c) {
         c.base_segments = {"x"};
         return error_of(ensure_remote_base(c));
       }},
      {"DELETE", answer("204 No Content"), [&](WebDavClient& c) { return error_of(dav_delete(c, "x")); }},
      {"PUT", answer("201 Created", "ETag: \"e2\"\r\n"),
       [&](WebDavClient& c) { return error_of(dav_put(c, "x", file, "text/plain")); }},
  };
  // Followed, refused as leaving the origin, or refused as naming more than one target.
  enum class Outcome { followed, foreign, ambiguous };
  using Locations = std::vector<std::string>;
  struct Target {
    std::string status_line;
    std::function<Locations(const HttpResponder& server, const HttpResponder& elsewhere)> locations;
    Outcome outcome;
  };
  const Target targets[] = {
      {"302 Found", [](const auto&, const auto& elsewhere) { return Locations{elsewhere.url() + "/dav/files/moved/x"}; },
       Outcome::foreign},
      {"301 Moved Permanently",
       [](const auto& server, const auto&) { return Locations{server.url("localhost") + "/dav/files/moved/x"}; },
       Outcome::foreign},
      {"308 Permanent Redirect",
       [](const auto& server, const auto&) {
         return Locations{"https://127.0.0.1:" + std::to_string(server.port()) + "/dav/files/moved/x"};
       },
       Outcome::foreign},
      {"307 Temporary Redirect", [](const auto&, const auto&) { return Locations{"/dav/files/moved/x"}; },
       Outcome::followed},
      {"303 See Other", [](const auto& server, const auto&) { return Locations{server.url() + "/dav/files/moved/x"}; },
       Outcome::followed},
      // libcurl follows the first Location; a check of the last alone would let it leave.
      {"307 Temporary Redirect",
       [](const auto&, const auto& elsewhere) {
         return Locations{elsewhere.url() + "/dav/files/moved/x", "/dav/files/moved/x"};
       },
       Outcome::ambiguous},
      {"302 Found",
       [](const auto&, const auto& elsewhere) {
         return Locations{"/dav/files/moved/x", elsewhere.url() + "/dav/files/moved/x"};
       },
       Outcome::ambiguous},
  };
  for (const auto& operation : operations) {
    for (const auto& target : targets) {
      HttpResponder elsewhere([](const std::string&) { return answer("204 No Content"); });
      std::string headers, location;
      HttpResponder server([&](const std::string& head) {
        return head.find(" /dav/files/moved/") != std::string::npos ? operation.answer
                                                                    : answer(target.status_line, headers);
      });
      for (const auto& one : target.locations(server, elsewhere)) {
        headers += "Location: " + one + "\r\n";
        location += location.empty() ? one : " and " + one;
      }
      SCOPED_TRACE(operation.method + " redirected with " + target.status_line + " to " + location);
      auto client = client_for(server);
      const std::string error = operation.run(client);
      EXPECT_TRUE(elsewhere.requests().empty());
      const auto requests = server.requests();
      ASSERT_FALSE(requests.empty());
      EXPECT_TRUE(requests[0].starts_with(operation.method + " ")) << requests[0];
      // A 303 names another resource as the answer: only a read follows it.
      const bool see_other = target.status_line.starts_with("303") && operation.method != "GET" &&
                             operation.method != "HEAD";
      if (target.outcome == Outcome::ambiguous) {
        EXPECT_TRUE(error.starts_with("error sending " + operation.method + " request to " + server.url())) << error;
        EXPECT_TRUE(error.ends_with(": a redirect with more than one Location header")) << error;
        EXPECT_EQ(requests.size(), 1u);
      } else if (see_other) {
        EXPECT_TRUE(error.ends_with(": 303")) << error;
        EXPECT_EQ(requests.size(), 1u);
      } else if (target.outcome == Outcome::followed) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(requests.size(), 2u);
      } else {
        EXPECT_NE(error.find("redirected to another server: " + location), std::string::npos) << error;
        EXPECT_TRUE(error.starts_with("error sending " + operation.method + " request to " + server.url())) << error;
        EXPECT_EQ(requests.size(), 1u);
      }
    }
  }
}

TEST_F(HttpPeerTest, StopsAfterTenRedirects) {
  HttpResponder loop([&](const std::string&) { return answer("302 Found", "Location: /dav/files/again\r\n"); });
  auto client = client_for(loop);
  const auto deleted = dav_delete(client, "x");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_NE(deleted.error().find(loop.url()), std::string::npos) << deleted.error();
  EXPECT_EQ(deleted.error().find("p\xC3\xA4 ss"), std::string::npos);
  EXPECT_EQ(loop.requests().size(), 11u);
}

TEST_F(HttpPeerTest, StatusesOutsideTheSuccessSetFail) {
  struct Case {
    std::string status_line;
    std::string operation;
    std::string error;  // empty: success
  } cases[] = {
      {"200 OK", "put", ""},  // an overwrite, as some servers answer it
      {"201 Created", "put", ""},
      {"202 Accepted", "put", "PUT dir/a.txt: 202"},
      {"206 Partial Content", "get", "GET dir/a.txt: 206"},
      {"404 Not Found", "delete", ""},
      {"403 Forbidden", "delete", "DELETE dir/a.txt: 403"},
  };
  const auto file = folder_ / "a.txt";
  std::ofstream(file) << "content";
  for (const auto& c : cases) {
    HttpResponder server([&](const std::string&) { return answer(c.status_line, "", "body"); });
    auto client = client_for(server);
    std::expected<void, std::string> result;
    if (auto put = c.operation == "put" ? dav_put(client, "dir/a.txt", file, "text/plain") : ""; !put) {
      result = std::unexpected(put.error());
    }
    if (c.operation == "get") result = dav_get(client, "dir/a.txt", folder_ / "download.part");
    if (c.operation == "delete") result = dav_delete(client, "dir/a.txt");
    EXPECT_EQ(result ? "" : result.error(), c.error) << c.status_line << " " << c.operation;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "download.part"));
  }
}

// The depth-0 answer for the file x with these properties.
std::string depth_0(const std::string& props) {
  return answer("207 Multi-Status", "",
                "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/files/u/x</D:href><D:propstat><D:prop>" +
                    props + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>");
}

// The responder stands in for another client's edit: it refuses the precondition, or names
// the ETag of what it stored in the PUT's answer, or only in the getetag of a PROPFIND of
// depth 0 after it, which is what the next listing compares: a HEAD's tag is never asked for,
// as a server may tell a HEAD a tag it does not list. Where none tells, the upload still
// succeeded.
TEST_F(HttpPeerTest, WritesCarryTheirPreconditionAndTellTheETagOfWhatWasStored) {
  const auto file = folder_ / "a.txt";
  std::ofstream(file) << "content";
  struct Case {
    Precondition condition;
    std::string put_answer, head_answer, propfind_answer, header, result;
    std::size_t requests;
  };
  const std::string tagged_head = answer("200 OK", "ETag: \"from-head\"\r\n");
  const Case cases[] = {
      {{Precondition::Kind::Tagged, "e1"}, answer("204 No Content", "ETag: \"e2\"\r\n"), "", "", "If-Match: \"e1\"", "e2", 1},
      {{Precondition::Kind::Absent, {}}, answer("201 Created", "etag:  W/\"e3\" \r\n"), "", "", "If-None-Match: *", "W/\"e3", 1},
      {{}, answer("201 Created"), tagged_head, depth_0("<D:getetag>\"listed\"</D:getetag>"), "", "listed", 2},
      {{}, answer("201 Created"), tagged_head, answer("404 Not Found"), "", "", 2},
      // A file listed without a tag has its change token for one, whatever a HEAD would say.
      {{}, answer("200 OK"), tagged_head, depth_0("<D:getcontentlength>7</D:getcontentlength>"), "", change_token(7, ""), 2},
      {{}, answer("204 No Content"), tagged_head, answer("500 Internal Server Error"), "", "", 2},
      {{Precondition::Kind::Tagged, "e1"}, answer("412 Precondition Failed"), "", "", "If-Match: \"e1\"",
       "error server file changed during sync", 1},
      {{}, answer("412 Precondition Failed"), "", "", "", "error PUT x: 412", 1},
  };
  for (const auto& c : cases) {
    HttpResponder server([&](const std::string& request) {
      if (request.starts_with("HEAD ")) return c.head_answer;
      return request.starts_with("PROPFIND ") ? c.propfind_answer : c.put_answer;
    });
    auto client = client_for(server);
    const auto put = dav_put(client, "x", file, "text/plain", c.condition);
    EXPECT_EQ(put ? *put : "error " + put.error(), c.result) << c.put_answer;
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.size(), c.requests) << c.put_answer;
    if (c.requests == 2) {
      EXPECT_TRUE(requests[1].starts_with("PROPFIND ")) << requests[1];
      EXPECT_TRUE(has_line(requests[1].substr(0, requests[1].find("\r\n\r\n")), "Depth: 0")) << requests[1];
    }
    const std::string head = requests[0].substr(0, requests[0].find("\r\n\r\n"));
    for (const std::string name : {"If-Match", "If-None-Match"}) {
      EXPECT_EQ(head.find(name + ":") != std::string::npos, c.header.starts_with(name + ":")) << head;
    }
    if (!c.header.empty()) {
      EXPECT_TRUE(has_line(head, c.header)) << head;
    }
  }

  HttpResponder refused([](const std::string&) { return answer("412 Precondition Failed"); });
  auto client = client_for(refused);
  EXPECT_EQ(dav_delete(client, "a.txt", {Precondition::Kind::Tagged, "e1"}).error(), "server file changed during sync");
  EXPECT_TRUE(has_line(refused.requests()[0].substr(0, refused.requests()[0].find("\r\n\r\n")), "If-Match: \"e1\""));
}

TEST_F(HttpPeerTest, TheRemoteBaseStopsAtTheFirstRefusedPrefix) {
  HttpResponder server([](const std::string&) { return answer("409 Conflict"); });
  auto client = new_webdav_client(server.url(), "u", "p", "a/b");
  EXPECT_EQ(ensure_remote_base(client).error(), "MKCOL base: 409");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with("MKCOL /dav/files/u/a HTTP/1.1")) << server.requests()[0];
}

// Read as empty, it would make the pass delete every unchanged local file below it.
TEST_F(HttpPeerTest, ASubFolderThatVanishedFailsTheListing) {
  HttpResponder server([](const std::string& head) {
    if (head.starts_with("PROPFIND /dav/files/u/gone ")) return answer("404 Not Found");
    return answer("207 Multi-Status", "",
                  "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/files/u/</D:href><D:propstat>"
                  "<D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>"
                  "<D:response><D:href>/dav/files/u/gone/</D:href><D:propstat>"
                  "<D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>"
                  "</D:multistatus>");
  });
  auto client = new_webdav_client(server.url(), "u", "p", "");
  const auto listing = list_remote(client);
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error(), "PROPFIND gone: 404");
}

TEST_F(HttpPeerTest, ABrokenDownloadLeavesNoFileBehind) {
  // Announces 1000 bytes, sends 500, then closes the connection.
  HttpResponder server([](const std::string&) {
    return "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(500, 'x');
  });
  auto client = client_for(server);
  const auto target = folder_ / "file.part";
  const auto got = dav_get(client, "file", target);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().find(server.url()), std::string::npos) << got.error();
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(HttpPeerTest, AListingThatIsNoMultistatusIsAnError) {
  HttpResponder server([](const std::string&) {
    return answer("200 OK", "Content-Type: text/html\r\n", "<html><body>Please log in</body></html>");
  });
  auto client = client_for(server);
  const auto listing = list_remote(client);
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error(), "PROPFIND the server folder: 200 (no multistatus)");
}

// An answer with no end in sight is cut off before it takes all memory.
TEST_F(HttpPeerTest, AListingAnswerOverTheLimitIsAnError) {
  const std::string endless = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" + std::string(257 << 20, ' ');
  HttpResponder server([&](const std::string&) {
    return "HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n\r\n" + endless;
  });
  auto client = client_for(server);
  const auto listing = list_remote(client);
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error(), "the server's answer is larger than 256 MiB");
}

// A server that drips its answer a byte at a time holds a listing no longer than its limit:
// until the headers arrive, and then for the whole body.
TEST_F(HttpPeerTest, AListingAnswerThatDripsEndsAtItsTimeLimit) {
  const std::string body =
      "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/files/u/</D:href>"
      "<D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
      "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
  const std::string whole = answer("207 Multi-Status", "", body);
  const struct {
    const char* name;
    std::size_t at_once;  // sent before the drip starts
    std::string error;
  } cases[] = {
      {"the body drips", whole.size() - body.size(), "the answer was not complete within 2 seconds"},
      {"the headers drip", 12, "no answer within 2 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponder server([&](const std::string&) { return whole; });
    server.trickle(c.at_once, std::chrono::milliseconds(400));
    auto client = client_for(server);
    client.listing_limit = std::chrono::seconds(2);
    const auto listing = list_remote(client);
    ASSERT_FALSE(listing.has_value());
    EXPECT_EQ(listing.error(),
              "error sending PROPFIND request to " + server.url() + "/dav/files/bob%2Bx%40example.com/: " + c.error);
  }
}

// A weak tag guards no write: the file's tag now is asked for, from the HEAD's ETag, or where
// the HEAD tells none, from the getetag of a PROPFIND of depth 0. Without either, every pass
// would fail as if the file had changed.
TEST_F(HttpPeerTest, AWeakTagIsComparedWithTheTagTheServerReportsNow) {
  const std::string untagged = answer("200 OK");
  const struct {
    const char* name;
    std::string head, propfind;
    std::string error;
    std::size_t requests;
  } cases[] = {
      {"the HEAD's tag the same", answer("200 OK", "ETag: W/\"e1\"\r\n"), "", "", 1},
      {"the HEAD's tag another", answer("200 OK", "ETag: W/\"e2\"\r\n"), "", std::string(kServerChanged), 1},
      {"the listed tag the same", untagged, depth_0("<D:getetag>W/\"e1\"</D:getetag>"), "", 2},
      {"the listed tag another", untagged, depth_0("<D:getetag>W/\"e2\"</D:getetag>"), std::string(kServerChanged), 2},
      {"a folder there now", untagged,
       depth_0("<D:resourcetype><D:collection/></D:resourcetype><D:getetag>W/\"e1\"</D:getetag>"),
       std::string(kServerChanged), 2},
      // Listed without a tag, the file has the change token of its length and time now.
      {"no tag in either", untagged, depth_0("<D:getcontentlength>3</D:getcontentlength>"),
       std::string(kServerChanged), 2},
      {"the file gone before the PROPFIND", untagged, answer("404 Not Found"), "PROPFIND x: 404", 2},
      {"an answer for the folder", untagged,
       answer("207 Multi-Status", "",
              "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/files/u/</D:href><D:propstat><D:prop>"
              "<D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response></D:multistatus>"),
       "PROPFIND x: 207 (the answer could not be read: a response block for another resource)", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponder server([&](const std::string& head) { return head.starts_with("HEAD ") ? c.head : c.propfind; });
    auto client = client_for(server);
    const auto guard = tag_guard(client, "x", "W/\"e1");
    EXPECT_EQ(guard ? "" : guard.error(), c.error);
    if (guard) {
      EXPECT_EQ(guard->kind, Precondition::Kind::None);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_TRUE(requests[0].starts_with("HEAD /dav/files/bob%2Bx%40example.com/x ")) << requests[0];
    if (requests.size() > 1) {
      EXPECT_TRUE(requests[1].starts_with("PROPFIND /dav/files/bob%2Bx%40example.com/x ")) << requests[1];
      EXPECT_TRUE(has_line(requests[1], "Depth: 0")) << requests[1];
    }
  }
}

// A file the server lists without a tag carries a change token of its length and time, which
// no header can send back: the token a PROPFIND of depth 0 gives now is compared instead, after
// a HEAD that tells whether the file is still there. A HEAD's ETag is no token and never counts.
TEST_F(HttpPeerTest, AChangeTokenIsComparedWithTheTokenListedNow) {
  const std::string modified = "Thu, 17 Dec 2026 09:35:23 GMT";
  const auto untagged = [&](const std::string& length, const std::string& time) {
    return depth_0("<D:getcontentlength>" + length + "</D:getcontentlength><D:getlastmodified>" + time +
                   "</D:getlastmodified>");
  };
  const std::string listed = untagged("3", modified);
  const auto read = read_file_answer(listed.substr(listed.find("\r\n\r\n") + 4), {}, "x");
  ASSERT_TRUE(read && is_change_token(read->etag)) << (read ? read->etag : read.error());
  const struct {
    const char* name;
    std::string head, propfind;
    std::string error;
    std::size_t requests;
  } cases[] = {
      {"the same token", answer("200 OK", "ETag: \"e1\"\r\n"), listed, "", 2},
      {"another length", answer("200 OK"), untagged("4", modified), std::string(kServerChanged), 2},
      {"another time", answer("200 OK"), untagged("3", "Thu, 17 Dec 2026 09:35:24 GMT"), std::string(kServerChanged), 2},
      {"the file gone", answer("404 Not Found"), "", std::string(kServerChanged), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponder server([&](const std::string& head) { return head.starts_with("HEAD ") ? c.head : c.propfind; });
    auto client = client_for(server);
    const auto guard = tag_guard(client, "x", change_token(3, modified));
    EXPECT_EQ(guard ? "" : guard.error(), c.error);
    if (guard) {
      EXPECT_EQ(guard->kind, Precondition::Kind::None);
    }
    EXPECT_EQ(server.requests().size(), c.requests);
  }
}

// A small upload goes out at once, since a server may never answer "100 Continue"; only a body
// over 1 MiB waits for it, where a refusal before the body saves sending it. Both announce
// their length.
TEST_F(HttpPeerTest, OnlyALargeUploadWaitsForContinue) {
  const struct {
    std::size_t size;
    bool expects;
  } cases[] = {{5, false}, {std::size_t{1} << 20, false}, {(std::size_t{1} << 20) + 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto file = folder_ / "up.bin";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(c.size, 'u');
    HttpResponder server([](const std::string&) { return answer("201 Created", "ETag: \"e1\"\r\n"); });
    auto client = client_for(server);
    ASSERT_TRUE(dav_put(client, "up.bin", file, "application/octet-stream").has_value());
    const std::string head = server.requests().at(0);
    EXPECT_TRUE(has_line(head, "Content-Length: " + std::to_string(c.size))) << head;
    EXPECT_EQ(has_header(head, "Expect"), c.expects) << head;
    if (c.expects) {
      EXPECT_TRUE(has_line(head, "Expect: 100-continue")) << head;
    }
  }
}

// The HEAD that asks for a file's tag waits no longer than a listing would.
TEST_F(HttpPeerTest, AHeadThatDripsEndsAtTheListingsTimeLimit) {
  HttpResponder server([](const std::string&) { return answer("200 OK", "ETag: W/\"e1\"\r\n"); });
  server.trickle(12, std::chrono::milliseconds(400));
  auto client = client_for(server);
  client.listing_limit = std::chrono::seconds(2);
  const auto guard = tag_guard(client, "x", "W/\"e1");
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error(),
            "error sending HEAD request to " + server.url() + "/dav/files/bob%2Bx%40example.com/x: no answer within 2 seconds");
}

// A depth-1 answer holds the folder and its direct members only: an answer that also names
// a parent says nothing of what the folder holds, and must not send the walk in circles.
TEST_F(HttpPeerTest, AServerListingParentsAsMembersFailsTheListing) {
  // Every folder answers with the base and "a" as members, whatever was asked.
  HttpResponder server([](const std::string&) {
    std::string body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
    for (const char* href : {"/dav/files/u/", "/dav/files/u/a/"}) {
      body += std::string("<D:response><D:href>") + href +
              "</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
              "</D:propstat></D:response>";
    }
    return answer("207 Multi-Status", "", body + "</D:multistatus>");
  });
  auto client = client_for(server);
  const auto listing = list_remote(client);
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error(),
            "PROPFIND a: 207 (the answer could not be read: a response block that is neither the folder nor directly "
            "inside it)");
  EXPECT_EQ(server.requests().size(), 2u);  // the base and a
}

// Unsets the variables for its life, and puts back what they held.
class ClearedEnvironment {
 public:
  explicit ClearedEnvironment(std::vector<std::string> names) {
    for (auto& name : names) {
      const char* value = std::getenv(name.c_str());
      saved_.emplace_back(std::move(name), value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(saved_.back().first.c_str());
    }
  }
  ~ClearedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  ClearedEnvironment(const ClearedEnvironment&) = delete;
  ClearedEnvironment& operator=(const ClearedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The proxy variables for plain http: "http_proxy", and "HTTP_PROXY" when that one is not
// set (libcurl alone reads only the lower-case one for http); NO_PROXY still applies.
TEST(HttpProxy, TheUpperCaseNameServesPlainHttpAndTheLowerCaseOneWins) {
  const char* names[] = {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"};
  const ClearedEnvironment cleared({std::begin(names), std::end(names)});
  const auto proxy_answer = [](const std::string&) { return answer("204 No Content"); };
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> env;  // "upper" and "lower" stand for the two proxies' URLs
    const char* expected;  // which one got the request: "upper", "lower" or "direct"
  } cases[] = {
      {"only the upper-case name", {{"HTTP_PROXY", "upper"}}, "upper"},
      {"both names", {{"HTTP_PROXY", "upper"}, {"http_proxy", "lower"}}, "lower"},
      {"the lower-case name set empty", {{"HTTP_PROXY", "upper"}, {"http_proxy", ""}}, "direct"},
      {"the upper-case name and NO_PROXY for the host", {{"HTTP_PROXY", "upper"}, {"NO_PROXY", "127.0.0.1"}}, "direct"},
      {"the upper-case name before ALL_PROXY", {{"HTTP_PROXY", "upper"}, {"ALL_PROXY", "lower"}}, "upper"},
      {"neither", {}, "direct"},
  };
  for (const auto& c : cases) {
    HttpResponder upper(proxy_answer), lower(proxy_answer), server(proxy_answer);
    for (const char* name : names) ::unsetenv(name);
    for (const auto& [name, value] : c.env) {
      ::setenv(name, value == "upper" ? upper.url().c_str() : value == "lower" ? lower.url().c_str() : value.c_str(), 1);
    }
    auto client = new_webdav_client(server.url(), "u", "p", "");
    const auto deleted = dav_delete(client, "x");
    EXPECT_TRUE(deleted.has_value()) << c.name << ": " << deleted.error();
    const std::string got = !upper.requests().empty() ? "upper" : !lower.requests().empty() ? "lower" : "direct";
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(upper.requests().size() + lower.requests().size() + server.requests().size(), 1u) << c.name;
    // A proxy is sent the whole URL.
    for (const auto& head : upper.requests()) EXPECT_TRUE(head.starts_with("DELETE " + server.url() + "/dav/files/u/x ")) << head;
  }
}

// What a proxy answers to CONNECT is its own answer, not the server's: a tunnel it refuses
// with a redirect is a failed connection, not a redirect of the request.
TEST(HttpProxy, AProxysAnswerToConnectIsNotTheServers) {
  const ClearedEnvironment cleared({"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"});
  HttpResponder proxy([](const std::string&) {
    return answer("302 Found", "Location: http://192.0.2.1/dav/files/u/x\r\nETag: \"p\"\r\n");
  });
  ::setenv("https_proxy", proxy.url().c_str(), 1);
  auto client = new_webdav_client("https://server.invalid", "u", "p", "");
  const auto deleted = dav_delete(client, "x");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_TRUE(deleted.error().starts_with("error sending DELETE request to https://server.invalid/dav/files/u/x: "))
      << deleted.error();
  EXPECT_EQ(deleted.error().find("redirected"), std::string::npos) << deleted.error();
  EXPECT_NE(deleted.error().find("302"), std::string::npos) << deleted.error();
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("CONNECT server.invalid:443 ")) << requests[0];
}

}  // namespace
}  // namespace orvix::sync
