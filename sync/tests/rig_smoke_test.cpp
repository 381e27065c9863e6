// The test rig itself: the WebDAV server answers with and without credentials, and the
// secret service stores and gives back a secret.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

namespace {

// An unset variable reads as an empty string, so the checks below can test for emptiness instead
// of null.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Sends a Depth 1 PROPFIND and returns the HTTP status, or 0 when the transfer itself fails, so a
// server that cannot be reached fails both expectations.
long propfind_status(const std::string& url, const std::string& userpwd) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PROPFIND");
  curl_slist* headers = curl_slist_append(nullptr, "Depth: 1");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Returning size * n tells curl every byte was taken, so the body is dropped without ending the
  // transfer. The unary + turns the lambda into the plain function pointer that setopt's variadic
  // argument needs.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                   +[](char*, size_t size, size_t n, void*) { return size * n; });
  // An empty userpwd sends no credentials; the test expects 401 for that.
  if (!userpwd.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERPWD, userpwd.c_str());
  }
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return status;
}

TEST(Rig, WebDavServerAsksForTheAccountsCredentials) {
  // Both accounts of the rig are checked: with their own credentials each must get 207, without
  // them 401.
  for (auto [user, password] : {std::pair{"ORVIX_TEST_DAV_USER", "ORVIX_TEST_DAV_PASSWORD"},
                                std::pair{"ORVIX_TEST_DAV_USER2", "ORVIX_TEST_DAV_PASSWORD2"}}) {
    const std::string url = env("ORVIX_TEST_DAV_URL") + "/dav/files/" + env(user) + "/";
    // The account name is read from the environment, so an empty one means the rig's variables are
    // not set.
    ASSERT_FALSE(env(user).empty()) << "run inside scripts/rig/run-in-rig";
    EXPECT_EQ(propfind_status(url, env(user) + ":" + env(password)), 207) << url;
    EXPECT_EQ(propfind_status(url, ""), 401) << url;
  }
}

TEST(Rig, SecretServiceKeepsASecret) {
  // The store, lookup and clear calls all pass the attribute "case" = "round-trip", so they all
  // address the same item.
  SecretSchema* schema =
      secret_schema_new("org.orvix.RigTest", SECRET_SCHEMA_NONE, "case", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  GError* error = nullptr;
  // The secret holds bytes beyond ASCII, so the comparison below also checks that they come back
  // unchanged.
  ASSERT_TRUE(secret_password_store_sync(schema, SECRET_COLLECTION_DEFAULT, "rig test", "s3cr\xC3\xA9t",
                                         nullptr, &error, "case", "round-trip", nullptr))
      << (error ? error->message : "");
  gchar* back = secret_password_lookup_sync(schema, nullptr, &error, "case", "round-trip", nullptr);
  ASSERT_NE(back, nullptr) << (error ? error->message : "no item");
  EXPECT_STREQ(back, "s3cr\xC3\xA9t");
  secret_password_free(back);
  // Clearing the item leaves none behind for the next run.
  EXPECT_TRUE(secret_password_clear_sync(schema, nullptr, &error, "case", "round-trip", nullptr));
  secret_schema_unref(schema);
}

}  // namespace
