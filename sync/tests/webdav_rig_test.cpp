// The client and the listing against the rig's real Apache mod_dav server. Every test works
// in a remote folder of its own under the account's root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/file_io.hpp"
#include "base/tests/temp_folder.hpp"
#include "sync/src/webdav/content_type.hpp"
#include "sync/src/webdav/etag.hpp"
#include "sync/src/webdav/remote_listing.hpp"
#include "sync/src/webdav/webdav_client.hpp"
#include "sync/tests/altering_proxy.hpp"

namespace orvix::sync {
namespace {

namespace fs = std::filesystem;

// An unset variable reads as the empty string, which SetUp's check catches for the server URL.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct Account {
  std::string user, password;
};

// Both accounts come from the environment the rig sets up.
Account first_account() { return {env("ORVIX_TEST_DAV_USER"), env("ORVIX_TEST_DAV_PASSWORD")}; }
Account second_account() { return {env("ORVIX_TEST_DAV_USER2"), env("ORVIX_TEST_DAV_PASSWORD2")}; }

// A file that cannot be read compares as this marker text, so an expectation fails with a readable
// value instead of throwing.
std::string read_file(const fs::path& path) { return base::read_file(path).value_or("<unreadable>"); }

class WebDavRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(env("ORVIX_TEST_DAV_URL").empty()) << "run inside scripts/rig/run-in-rig";
    // The folder name joins the test's name and the process id, so each test and each concurrent
    // run works in a folder of its own.
    name_ = std::string("rig-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
            std::to_string(::getpid());
  }
  void TearDown() override {
    // Deletes the test folder under both accounts' roots and ignores the results, since a test may
    // have made it under one account or under none.
    for (const auto& account : {first_account(), second_account()}) {
      auto cleanup = client(account, "");
      (void)dav_delete(cleanup, name_);
    }
  }

  static WebDavClient client(const Account& account, const std::string& remote_base) {
    return new_webdav_client(env("ORVIX_TEST_DAV_URL"), account.user, account.password, remote_base);
  }
  // A client whose remote base is this test's own folder.
  WebDavClient in_test_folder(const Account& account) const { return client(account, name_); }

  fs::path local(const std::string& content) {
    // Each call writes a new numbered file, f0, f1 and so on, so earlier files are never
    // overwritten.
    const auto path = local_ / ("f" + std::to_string(counter_++));
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string name_;
  testing::TempFolder temp_;
  // Initialized from temp_, which is declared above it and so is already constructed.
  const fs::path local_ = temp_.path();
  int counter_ = 0;
};

TEST_F(WebDavRig, AwkwardNamesSurviveUploadListingDownloadAndDeletion) {
  const std::vector<std::string> names = {
      "with space.txt", "hash#1", "100%", "a+b", "a&b", " leading blank", "trailing blank ",
      "caf\xC3\xA9",        // NFC
      "cafe\xCC\x81",       // NFD, another file
      "semi;colon=,:'*@",
  };
  // Every step runs once per account, each in its own test folder under that account's root.
  for (const auto& account : {first_account(), second_account()}) {
    auto dav = in_test_folder(account);
    ASSERT_TRUE(ensure_remote_base(dav).has_value()) << account.user;
    // The folder name itself has an ampersand and accented letters; it is expected in the listing
    // next to the files, since folders are listed too.
    auto made = dav_send(dav, dav_request(dav, "MKCOL", dav_url_for_path(dav, "dir & d\xC3\xA9j\xC3\xA0")));
    ASSERT_EQ(made.value().status, 201);
    std::set<std::string> expected{"dir & d\xC3\xA9j\xC3\xA0"};
    for (const auto& name : names) {
      for (const std::string& path : {name, "dir & d\xC3\xA9j\xC3\xA0/" + name}) {
        // Each name is put both at the top and inside the folder, with content naming its own
        // path, so the size and download checks can tell the files apart.
        const auto put = dav_put(dav, path, local("content of " + path), content_type_for(path));
        ASSERT_TRUE(put.has_value()) << put.error();
        expected.insert(path);
      }
    }

    const auto listing = list_remote(dav);
    ASSERT_TRUE(listing.has_value()) << listing.error();
    std::set<std::string> listed;
    for (const auto& [path, entry] : *listing) {
      listed.insert(path);
      if (!entry.is_dir) {
        // Sizes follow from the content written: for "a+b" it is "content of a+b", 14 bytes.
        EXPECT_EQ(entry.size, static_cast<std::int64_t>(("content of " + path).size())) << path;
        EXPECT_FALSE(entry.etag.empty()) << path;
      }
    }
    EXPECT_EQ(listed, expected) << account.user;

    for (const auto& path : expected) {
      // Folders have nothing to download; every file is fetched into the same part file, which
      // each download replaces.
      if (listing->at(path).is_dir) continue;
      const auto target = local_ / "download.part";
      const auto got = dav_get(dav, path, target);
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(read_file(target), "content of " + path);
    }
    // Deleting the top-level names and then the folder with its nested copies must leave the test
    // folder empty.
    for (const auto& name : names) ASSERT_TRUE(dav_delete(dav, name).has_value()) << name;
    ASSERT_TRUE(dav_delete(dav, "dir & d\xC3\xA9j\xC3\xA0").has_value());
    EXPECT_TRUE(list_remote(dav).value().empty());
  }
}

TEST_F(WebDavRig, ANestedTreeIsListedWholeWithItsKinds) {
  auto dav = in_test_folder(first_account());
  ASSERT_TRUE(ensure_remote_base(dav).has_value());
  for (const std::string folder : {"d1", "d1/d2", "d1/d2/d3", "empty"}) {
    ASSERT_EQ(dav_send(dav, dav_request(dav, "MKCOL", dav_url_for_path(dav, folder))).value().status, 201);
  }
  for (const std::string file : {"top.md", "d1/f2", "d1/d2/d3/deep.txt"}) {
    ASSERT_TRUE(dav_put(dav, file, local(file), content_type_for(file)).has_value());
  }
  const auto listing = list_remote(dav);
  ASSERT_TRUE(listing.has_value()) << listing.error();
  std::set<std::string> seen;
  // Each entry becomes its path, a slash for a folder, and its size; local writes a file's own
  // path as its content, so top.md is 6 bytes, d1/f2 5 and d1/d2/d3/deep.txt 17, while folders
  // list size 0.
  for (const auto& [path, e] : *listing) seen.insert(path + (e.is_dir ? "/" : "") + ":" + std::to_string(e.size));
  EXPECT_EQ(seen, (std::set<std::string>{"d1/:0", "d1/d2/:0", "d1/d2/d3/:0", "empty/:0", "top.md:6", "d1/f2:5",
                                         "d1/d2/d3/deep.txt:17"}));

  // An overwrite changes the ETag; the same content listed twice keeps it.
  const std::string before = listing->at("d1/f2").etag;
  EXPECT_EQ(list_remote(dav).value().at("d1/f2").etag, before);
  ASSERT_TRUE(dav_put(dav, "d1/f2", local("other content"), "text/plain").has_value());
  EXPECT_NE(list_remote(dav).value().at("d1/f2").etag, before);
}

// Another client may set dead properties of any name with PROPPATCH; Apache lists them
// before its live ones. Only the DAV: properties tell the file's tag, length and kind.
TEST_F(WebDavRig, DeadPropertiesOfDavNamesAreNotRead) {
  auto dav = in_test_folder(first_account());
  ASSERT_TRUE(ensure_remote_base(dav).has_value());
  ASSERT_TRUE(dav_put(dav, "a.txt", local("abc"), "text/plain").has_value());
  const auto before = list_remote(dav);
  ASSERT_TRUE(before.has_value()) << before.error();

  // The client sends no request bodies of its own: curl sends the PROPPATCH.
  const auto update = local(
      "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\" xmlns:x=\"urn:x\"><D:set><D:prop>"
      "<x:getetag>\"fixed\"</x:getetag><x:getcontentlength>99</x:getcontentlength>"
      "<x:resourcetype><x:collection/><D:collection/></x:resourcetype></D:prop></D:set></D:propertyupdate>");
  const auto answer = local_ / "proppatch.xml";
  // --noproxy '*' keeps proxy settings from the environment out of the request, and -o saves the
  // multistatus answer for the check below.
  const std::string command = "curl -s --noproxy '*' -u '" + first_account().user + ":" + first_account().password +
                              "' -X PROPPATCH -H 'Content-Type: application/xml' --data-binary @" + update.string() +
                              " -o " + answer.string() + " '" + dav_url_for_path(dav, "a.txt") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The answer must report 200 OK, meaning the server stored the dead properties before the
  // listing is read again.
  ASSERT_NE(read_file(answer).find("200 OK"), std::string::npos) << read_file(answer);

  const auto listing = list_remote(dav);
  ASSERT_TRUE(listing.has_value()) << listing.error();
  const RemoteEntry& file = listing->at("a.txt");
  EXPECT_FALSE(file.is_dir);
  EXPECT_EQ(file.size, 3);
  // Tag, length and kind are unchanged: the x:getetag, the 99 and the D:collection nested in
  // x:resourcetype are all ignored.
  EXPECT_EQ(file.etag, before->at("a.txt").etag);
  const auto stat = stat_remote_file(dav, "a.txt");
  ASSERT_TRUE(stat.has_value()) << stat.error();
  EXPECT_EQ(stat->etag, file.etag);
}

// A server that writes hrefs as JavaScript's encodeURI does leaves "#" and "?" raw; the proxy
// (no Apache setting does it) writes Apache's hrefs so. The names read as the files' own.
TEST_F(WebDavRig, RawHashesAndQuestionMarksInHrefsAreNames) {
  auto dav = in_test_folder(first_account());
  ASSERT_TRUE(ensure_remote_base(dav).has_value());
  ASSERT_EQ(dav_send(dav, dav_request(dav, "MKCOL", dav_url_for_path(dav, "d#1?"))).value().status, 201);
  for (const std::string path : {"a#b.txt", "q?.txt", "d#1?/x#"}) {
    ASSERT_TRUE(dav_put(dav, path, local(path), "text/plain").has_value()) << path;
  }
  // Turns the escaped # and ? in the server's answer back into raw characters; the search resumes
  // at the replacement, which no longer matches.
  const auto raw = [](std::string body) {
    for (const std::string encoded : {"%23", "%3f", "%3F"}) {
      for (auto at = body.find(encoded); at != std::string::npos; at = body.find(encoded, at)) {
        body.replace(at, 3, encoded == "%23" ? "#" : "?");
      }
    }
    return body;
  };
  orvix::testing::RewritingProxy proxy(env("ORVIX_TEST_DAV_URL"), [](const std::string&, const std::string&, std::string line) { return line; },
                                       raw);
  // This client reaches the same server and folder, but only through the proxy, so it alone sees
  // the raw hrefs.
  auto proxied = new_webdav_client(proxy.url(), first_account().user, first_account().password, name_);
  const auto listing = list_remote(proxied);
  ASSERT_TRUE(listing.has_value()) << listing.error();
  std::set<std::string> listed;
  for (const auto& [path, entry] : *listing) listed.insert(path + (entry.is_dir ? "/" : ""));
  // Raw # and ? must read as parts of names, never as the start of a fragment or query that would
  // cut the name short.
  EXPECT_EQ(listed, (std::set<std::string>{"a#b.txt", "q?.txt", "d#1?/", "d#1?/x#"}));
  // Both clients list the same number of entries, so the proxied listing loses none.
  EXPECT_EQ(list_remote(dav).value().size(), listing->size());
}

// Files in an untagged-* folder are served without ETags (FileETag None): each gets the change
// token of its length and last-modified time, which changes whenever either changes there.
TEST_F(WebDavRig, AFileListedWithoutATagGetsAChangeToken) {
  // The folder sits beside the test folder rather than inside it, so TearDown does not remove it
  // and the test deletes it itself at the end.
  auto dav = client(first_account(), "untagged-" + name_);
  ASSERT_TRUE(ensure_remote_base(dav).has_value());
  ASSERT_TRUE(dav_put(dav, "a.txt", local("abc"), "text/plain").has_value());
  const auto token = [&] {
    const auto listing = list_remote(dav);
    return listing ? listing->at("a.txt").etag : "error: " + listing.error();
  };
  const std::string first = token();
  // The token begins with the length and carries a time after it.
  EXPECT_TRUE(first.starts_with("size 3, modified ")) << first;
  EXPECT_GT(first.size(), std::string("size 3, modified ").size()) << first;
  EXPECT_TRUE(is_change_token(first));
  EXPECT_EQ(token(), first);
  const auto stat = stat_remote_file(dav, "a.txt");
  ASSERT_TRUE(stat.has_value()) << stat.error();
  EXPECT_EQ(stat->etag, first);

  // The same length, a later time, set on the server's disk.
  const fs::path on_disk = fs::path(env("ORVIX_TEST_DAV_DATA")) / first_account().user / ("untagged-" + name_) / "a.txt";
  // Moving the modification time an hour later on the server's disk keeps the length at 3 bytes
  // but must change the token.
  fs::last_write_time(on_disk, fs::last_write_time(on_disk) + std::chrono::hours(1));
  const std::string later = token();
  EXPECT_NE(later, first);
  EXPECT_TRUE(later.starts_with("size 3, modified ")) << later;

  // Rewriting with one more byte shows the new length in the token.
  ASSERT_TRUE(dav_put(dav, "a.txt", local("abcd"), "text/plain").has_value());
  EXPECT_TRUE(token().starts_with("size 4, modified ")) << token();
  auto root = client(first_account(), "");
  ASSERT_TRUE(dav_delete(root, "untagged-" + name_).has_value());
}

TEST_F(WebDavRig, TheRemoteBaseIsCreatedPrefixByPrefix) {
  // The base is three levels below the test folder, none of which exists yet.
  auto nested = client(first_account(), name_ + "/a/b/c");
  ASSERT_TRUE(ensure_remote_base(nested).has_value());
  ASSERT_TRUE(ensure_remote_base(nested).has_value());  // 405 everywhere: all there already
  auto top = in_test_folder(first_account());
  const auto listing = list_remote(top);
  ASSERT_TRUE(listing.has_value()) << listing.error();
  EXPECT_TRUE(listing->at("a/b/c").is_dir);

  ASSERT_TRUE(dav_put(top, "file", local("x"), "text/plain").has_value());
  auto under_file = client(first_account(), name_ + "/file/sub/more");
  // Creating folders below a plain file stops at Apache's 404, and nothing under the file is
  // created.
  EXPECT_EQ(ensure_remote_base(under_file).error(), "MKCOL base: 404");  // Apache's answer below a file
  EXPECT_FALSE(list_remote(top).value().contains("file/sub"));
}

TEST_F(WebDavRig, StatusesOfTheSingleFileOperations) {
  auto dav = in_test_folder(first_account());
  ASSERT_TRUE(ensure_remote_base(dav).has_value());
  const auto file = local("abc");
  EXPECT_TRUE(dav_put(dav, "a.txt", file, "text/plain").has_value());       // 201
  EXPECT_TRUE(dav_put(dav, "a.txt", file, "text/plain").has_value());       // 204
  // A missing parent folder makes the PUT fail with 409; a second MKCOL on an existing folder gets
  // 405, and a PUT onto a folder 409.
  EXPECT_EQ(dav_put(dav, "missing/a.txt", file, "text/plain").error(), "PUT missing/a.txt: 409");
  EXPECT_EQ(dav_send(dav, dav_request(dav, "MKCOL", dav_url_for_path(dav, "d"))).value().status, 201);
  EXPECT_EQ(dav_send(dav, dav_request(dav, "MKCOL", dav_url_for_path(dav, "d"))).value().status, 405);
  EXPECT_EQ(dav_put(dav, "d", file, "text/plain").error(), "PUT d: 409");
  // The server refuses a file named .DAV with 403.
  EXPECT_EQ(dav_put(dav, ".DAV", file, "text/plain").error(), "PUT .DAV: 403");

  const auto target = local_ / "get.part";
  // A stale, longer file at the target must be replaced whole: after the GET it holds exactly abc
  // with no leftover tail.
  std::ofstream(target) << "a stale and much longer leftover";
  ASSERT_TRUE(dav_get(dav, "a.txt", target).has_value());
  EXPECT_EQ(read_file(target), "abc");
  // A failed GET removes the target, so no earlier download survives under its name.
  EXPECT_EQ(dav_get(dav, "nope", target).error(), "GET nope: 404");
  EXPECT_FALSE(fs::exists(target));

  ASSERT_TRUE(dav_put(dav, "d/inner", file, "text/plain").has_value());
  EXPECT_TRUE(dav_delete(dav, "d").has_value());       // a folder with its content
  EXPECT_TRUE(dav_delete(dav, "nope").has_value());    // 404 counts as gone
  // Only a.txt is left once the folder and its content are gone.
  EXPECT_EQ(list_remote(dav).value().size(), 1u);
}

TEST_F(WebDavRig, ThrottledTransfersCarryEveryByte) {
  std::string content(300'000, '\0');
  // Bytes cycle through 0 to 252, a period that does not divide power-of-two buffer sizes, so a
  // shifted or repeated block changes the content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 253);
  // Both directions are limited to 2,000,000 bytes per second, and both buckets must exist for the
  // transfer to be throttled.
  auto dav = with_limits(in_test_folder(first_account()), 2'000'000, 2'000'000);
  ASSERT_TRUE(dav.upload_bucket && dav.download_bucket);
  ASSERT_TRUE(ensure_remote_base(dav).has_value());
  ASSERT_TRUE(dav_put(dav, "big.bin", local(content), "application/octet-stream").has_value());
  ASSERT_TRUE(dav_get(dav, "big.bin", local_ / "big.part").has_value());
  EXPECT_EQ(read_file(local_ / "big.part"), content);
  // The listing confirms the server stored all 300,000 bytes.
  EXPECT_EQ(list_remote(dav).value().at("big.bin").size, 300'000);
}

TEST_F(WebDavRig, WrongCredentialsAndAnotherAccountsFolder) {
  auto own = in_test_folder(first_account());
  ASSERT_TRUE(ensure_remote_base(own).has_value());

  auto wrong = in_test_folder({first_account().user, "not-the-password"});
  // A wrong password gets 401 on listing, folder creation and upload, each error naming its
  // operation.
  EXPECT_EQ(list_remote(wrong).error(), "PROPFIND the server folder: 401");
  EXPECT_EQ(ensure_remote_base(wrong).error(), "MKCOL base: 401");
  EXPECT_EQ(dav_put(wrong, "x", local("x"), "text/plain").error(), "PUT x: 401");
  // An empty password is refused with 401 as well.
  auto anonymous = client({first_account().user, ""}, "");
  EXPECT_EQ(list_remote(anonymous).error(), "PROPFIND the server folder: 401");

  // The first account's credentials against the second account's root.
  auto other = client(second_account(), "");
  // The request uses the first account's client and credentials but the second account's root URL;
  // Depth 0 asks for the root alone, and the server answers 403.
  auto request = dav_request(own, "PROPFIND", dav_url(other, {}));
  request.add_header("Depth", "0");
  EXPECT_EQ(dav_send(own, request).value().status, 403);
}

TEST_F(WebDavRig, AMissingBaseFolderIsAnErrorNotAnEmptyTree) {
  auto missing = client(first_account(), name_ + "/never-made");
  // A base folder that does not exist fails the listing with 404 instead of listing nothing.
  EXPECT_EQ(list_remote(missing).error(), "PROPFIND the server folder: 404");
}

TEST_F(WebDavRig, AnUnreachableServerGivesTheClientsTextWithoutThePassword) {
  // Nothing listens on port 1, so the connection fails; the error names the full URL, with the
  // base under /dav/files/alice/, but must not contain the password.
  auto dav = new_webdav_client("http://127.0.0.1:1", "alice", "very-secret", "x");
  const auto made = ensure_remote_base(dav);
  ASSERT_FALSE(made.has_value());
  EXPECT_NE(made.error().find("http://127.0.0.1:1/dav/files/alice/x"), std::string::npos) << made.error();
  EXPECT_EQ(made.error().find("very-secret"), std::string::npos);
}

}  // namespace
}  // namespace orvix::sync
