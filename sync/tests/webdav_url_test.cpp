// Addresses, segments, request URLs and content types: texts the server and the user's
// settings depend on byte for byte.
#include <gtest/gtest.h>

#include "sync/src/webdav/content_type.hpp"
#include "sync/src/webdav/webdav_client.hpp"

namespace orvix::sync {
namespace {

// These tests check the WebDAV client's pure text functions: base-URL normalizing, splitting the
// remote base into path segments, building request URLs from a client and a relative path, and
// choosing a content type from a file name. Each test is a table of inputs and expected outputs,
// and each row goes through one call. The input is streamed into the failure message, so a failing
// row names itself.
TEST(WebDavUrl, NormalizeBaseUrl) {
  const std::pair<std::string, std::string> cases[] = {
      {"  cloud.example.org//  ", "https://cloud.example.org"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"https://h/dav///", "https://h/dav"},
      {"", ""},
      {" \t\xE2\x80\x83", ""},  // blanks, an em space among them
      {"https://", "https://https:"},
      {"x://y", "x://y"},
      {"host/a://b", "host/a://b"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_base_url(input), expected) << input;
}

// Segments are trimmed, and empty, "." and ".." segments are dropped rather than resolved, so
// "a/../b" gives {"a", "b"} and not {"b"}.
TEST(WebDavUrl, RemoteBaseSegments) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {" Docs / . / Work ", {"Docs", "Work"}},
      {"a/../b", {"a", "b"}},
      {"/a//b/", {"a", "b"}},
      {"", {}},
      {"  ", {}},
      {"\xC2\xA0na me\xC2\xA0/x", {"na me", "x"}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(split_path_segments(input), expected) << input;
}

// The URL is the base, then "/dav/files/", then the percent-encoded email, then the remote base
// and path segments. The characters "-._~" stay as they are, while "%", "+", "&", "@", "#" and
// spaces are escaped. With both the path and the remote base empty, the URL keeps a trailing
// slash.
TEST(WebDavUrl, UrlsOfRelativePaths) {
  struct Case {
    std::string email, remote_base, path, url;
  } cases[] = {
      {"alice", "", "", "https://h/dav/files/alice/"},
      {"alice", "Docs", "", "https://h/dav/files/alice/Docs"},
      {"bob+x@example.com", "", "a", "https://h/dav/files/bob%2Bx%40example.com/a"},
      {"alice", "", "dir/a b#1.txt", "https://h/dav/files/alice/dir/a%20b%231.txt"},
      {"alice", "", "\xC3\xA4-._~%+&", "https://h/dav/files/alice/%C3%A4-._~%25%2B%26"},
      {"alice", "", " lead/x ", "https://h/dav/files/alice/%20lead/x%20"},
      {"alice", "My Docs", "./a//b/../c/", "https://h/dav/files/alice/My%20Docs/a/b/c"},
  };
  for (const auto& c : cases) {
    const auto client = new_webdav_client("https://h/", c.email, "pw", c.remote_base);
    EXPECT_EQ(dav_url_for_path(client, c.path), c.url) << c.path;
  }
}

// Only the extension of the last segment counts, and case is ignored: "Report.PDF" gives pdf,
// "folder.md/readme" has no extension, and ".md" alone still counts as markdown. An unknown or
// missing extension gives octet-stream.
TEST(WebDavUrl, ContentTypes) {
  const std::pair<std::string, std::string> cases[] = {
      {"Report.PDF", "application/pdf"},
      {"archive.tar.gz", "application/octet-stream"},
      {"folder.md/readme", "application/octet-stream"},
      {".md", "text/markdown"},
      {"README", "application/octet-stream"},
      {"a/b.JPEG", "image/jpeg"},
      {"slides.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"x.svg", "image/svg+xml"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace orvix::sync
