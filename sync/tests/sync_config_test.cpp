// "config.json" and the password in the rig's real secret service (gnome-keyring). Every test
// uses a server address of its own, so its secret-service item is its own.
#include "sync/src/records/sync_config.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "base/tests/temp_folder.hpp"
#include "base/tests/user_set_file.hpp"
#include "sync/src/records/sync_password.hpp"

namespace orvix::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::TempFolder;

// Each test gets a temporary folder with the file path folder/orvix-sync/config.json, and a server
// address built from the test's name and the process id, so its secret-service item is apart from
// any other test's or run's. TearDown forgets the password of that server and email.
class SyncConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    server = "https://" + std::string(test->name()) + "-" + std::to_string(::getpid()) + ".records.test";
    path = folder / "orvix-sync" / "config.json";
  }
  // The result is ignored, since a test may leave no item or point the bus at nothing.
  void TearDown() override { (void)forget_sync_password(server, email); }

  // Builds a config for the fixture's account with the given password; the fields not set here
  // keep SyncConfig's defaults.
  SyncConfig config(const std::string& password) const {
    SyncConfig c;
    c.server_url = server;
    c.email = email;
    c.password = Password(password);
    c.local_dir = "/home/u/Orvix";
    return c;
  }
  // Writes raw bytes, creating the folder first, to set up files that save_sync_config itself
  // would not write, such as ones holding a password.
  void put(const std::string& bytes) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A missing file reads as "<unreadable>", so a comparison against the expected text fails
  // visibly.
  std::string file_bytes() const { return base::read_file(path).value_or("<unreadable>"); }
  // Keeps the permission bits together with setuid, setgid and sticky. A failed stat leaves the
  // zeroed struct, which gives 0.
  mode_t file_mode() const {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }

  TempFolder folder;
  std::string server;
  // An address with bytes beyond ASCII checks that the file and the item's attributes carry them
  // unchanged.
  std::string email = "b\xC3\xA9@example.com";
  fs::path path;
};

TEST_F(SyncConfigFile, SavesThePasswordInTheSecretServiceAndTheRestInAPrivateFile) {
  // The s suffix keeps the embedded NUL, so all of the password's bytes, quotes included, must
  // reach the service.
  const std::string password = "p\xC3\xA4ss\0word \"x\""s;
  ASSERT_TRUE(save_sync_config(path, config(password)));
  // The file holds no password and no interval: the interval left at its default is not written.
  EXPECT_EQ(file_bytes(), "{\n  \"serverUrl\": \"" + server + "\",\n  \"email\": \"" + email +
                              "\",\n  \"localDir\": \"/home/u/Orvix\"\n}");
  EXPECT_EQ(file_mode(), 0600u);
  EXPECT_EQ(lookup_sync_password(server, email), Password(password));
  // The item is found by email as well as by server, so another email finds nothing.
  EXPECT_FALSE(lookup_sync_password(server, "someone-else@example.com"));

  auto loaded = load_sync_config(path);
  ASSERT_TRUE(loaded) << loaded.error();
  SyncConfig expected = config(password);
  // Loading supplies an interval of 30000 ms where the file names none.
  expected.interval_ms = 30000;
  EXPECT_TRUE(*loaded == expected);
}

// The items as any other program of the desktop sees them over the secret-service interface,
// found by the three attributes alone; libsecret's own item objects are not used.
struct ItemSeen {
  std::string label;
  std::string secret;
};

// Makes a blocking call to the secrets service with the default timeout. On failure it records a
// test failure and returns null; the error message is only streamed then, when error is set.
GVariant* call_secrets(GDBusConnection* bus, const char* object, const char* interface, const char* method,
                       GVariant* arguments) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", object, interface, method, arguments,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  EXPECT_NE(reply, nullptr) << method << ": " << error->message;
  return reply;
}

// Looks up items only by the three attributes, opens a "plain" session so that GetSecret returns
// the bytes unencrypted, then reads each unlocked item's Label property and secret.
std::vector<ItemSeen> items_for(const std::string& server, const std::string& email) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "application", "orvix-sync");
  g_variant_builder_add(&attributes, "{ss}", "server", server.c_str());
  g_variant_builder_add(&attributes, "{ss}", "email", email.c_str());
  const char* service = "/org/freedesktop/secrets";
  GVariant* found = call_secrets(bus, service, "org.freedesktop.Secret.Service", "SearchItems",
                                 g_variant_new("(a{ss})", &attributes));
  GVariant* session = call_secrets(bus, service, "org.freedesktop.Secret.Service", "OpenSession",
                                   g_variant_new("(sv)", "plain", g_variant_new_string("")));
  const char* session_path = nullptr;
  // The session path is borrowed from the reply, so session is released only after the session is
  // closed below.
  g_variant_get(session, "(v&o)", nullptr, &session_path);

  std::vector<ItemSeen> items;
  GVariantIter* unlocked = nullptr;
  GVariantIter* locked = nullptr;
  // SearchItems answers with the unlocked paths and the locked paths.
  g_variant_get(found, "(aoao)", &unlocked, &locked);
  // A locked item could not be read without unlocking, so none may be locked here.
  EXPECT_EQ(g_variant_iter_n_children(locked), 0u) << "the rig's keyring is unlocked";
  const char* item = nullptr;
  while (g_variant_iter_next(unlocked, "&o", &item)) {
    GVariant* label = call_secrets(bus, item, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Label"));
    GVariant* secret = call_secrets(bus, item, "org.freedesktop.Secret.Item", "GetSecret",
                                    g_variant_new("(o)", session_path));
    GVariant* label_value = nullptr;
    g_variant_get(label, "(v)", &label_value);
    GVariant* bytes = nullptr;
    // A secret is a struct of session, parameters, value and content type; only the value bytes
    // are kept.
    g_variant_get(secret, "((o@ay@ays))", nullptr, nullptr, &bytes, nullptr);
    gsize length = 0;
    // An "ay" array has elements of size 1, and building the string with its length keeps any NUL
    // bytes.
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &length, 1));
    items.push_back({g_variant_get_string(label_value, nullptr), std::string(data, length)});
    for (GVariant* v : {label, secret, label_value, bytes}) g_variant_unref(v);
  }
  g_variant_iter_free(unlocked);
  g_variant_iter_free(locked);
  g_variant_unref(call_secrets(bus, session_path, "org.freedesktop.Secret.Session", "Close", nullptr));
  g_variant_unref(session);
  g_variant_unref(found);
  g_object_unref(bus);
  return items;
}

// Saving twice for one account replaces the secret instead of adding a second item.
TEST_F(SyncConfigFile, TheAccountHasOneItemWithItsAttributesAndLabel) {
  ASSERT_TRUE(save_sync_config(path, config("first")));
  ASSERT_TRUE(save_sync_config(path, config("second")));
  const auto items = items_for(server, email);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Orvix drive sync");
  EXPECT_EQ(items[0].secret, "second");
}

// An empty password keeps the stored one, and a non-empty one then replaces it.
TEST_F(SyncConfigFile, AnEmptyPasswordKeepsTheStoredOne) {
  ASSERT_TRUE(save_sync_config(path, config("first")));
  ASSERT_TRUE(save_sync_config(path, config("")));
  EXPECT_EQ(load_sync_config(path)->password, Password("first"));
  ASSERT_TRUE(save_sync_config(path, config("second")));
  EXPECT_EQ(load_sync_config(path)->password, Password("second"));
}

TEST_F(SyncConfigFile, APasswordInAnOlderFileIsUsedAndMovedAtTheNextSave) {
  // The older file holds a password, an interval of 0 and the unknown key "theme", with mode 0644.
  put("{\"serverUrl\": \"" + server + "\", \"email\": \"" + email +
      "\", \"password\": \"from-file\", \"localDir\": \"/d\", \"intervalMs\": 0, \"theme\": \"dark\"}");
  ::chmod(path.c_str(), 0644);
  auto loaded = load_sync_config(path);
  ASSERT_TRUE(loaded) << loaded.error();
  // With no item in the service, the file's password is used; an interval of 0 loads as 30000.
  EXPECT_EQ(loaded->password, Password("from-file"));
  EXPECT_EQ(loaded->interval_ms, 30000u);
  // Loading alone moves nothing into the service.
  EXPECT_FALSE(lookup_sync_password(server, email));

  ASSERT_TRUE(save_sync_config(path, *loaded));
  // The save drops the password and the unknown key, writes the interval, and narrows the mode to
  // 0600, while the service now holds the password.
  EXPECT_EQ(file_bytes(), "{\n  \"serverUrl\": \"" + server + "\",\n  \"email\": \"" + email +
                              "\",\n  \"localDir\": \"/d\",\n  \"intervalMs\": 30000\n}");
  EXPECT_EQ(file_mode(), 0600u);
  EXPECT_EQ(lookup_sync_password(server, email), Password("from-file"));
}

// A change that leaves the password as it was writes the file alone: a password an older file
// holds stays in it, until the service has it and the file is rewritten without it. The file
// read alone gives that password and the rest of the change.
TEST_F(SyncConfigFile, AChangeKeepingThePasswordLeavesOneOfAnOlderFileUntilItIsMoved) {
  put("{\"serverUrl\": \"" + server + "\", \"email\": \"" + email + "\", \"password\": \"from-file\"}");
  // Reads the file alone; the service is not consulted.
  auto loaded = read_sync_config_file(path);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->password, Password("from-file"));
  loaded->paused = true;
  // The call returns the password the file held, and the file keeps it, since the service has no
  // item yet.
  EXPECT_EQ(save_sync_config_keeping_password(path, *loaded), Password("from-file"));
  EXPECT_FALSE(lookup_sync_password(server, email));
  EXPECT_EQ(read_sync_config_file(path)->password, Password("from-file"));
  EXPECT_TRUE(read_sync_config_file(path)->paused);

  // Another password than the file's by now, or another account: the file stays.
  SyncConfig other = *loaded;
  // A config whose password or email differs from the file's account leaves the file's password in
  // place, and the call still succeeds.
  other.password = Password("other");
  ASSERT_TRUE(drop_file_password(path, other));
  other = *loaded;
  other.email = "someone-else@example.com";
  ASSERT_TRUE(drop_file_password(path, other));
  EXPECT_EQ(read_sync_config_file(path)->password, Password("from-file"));

  // Once the service holds the same password for the same account, dropping it rewrites the file
  // without it but keeps the other fields and mode 0600.
  ASSERT_TRUE(store_sync_password(server, email, loaded->password));
  ASSERT_TRUE(drop_file_password(path, *loaded));
  EXPECT_EQ(file_bytes().find("from-file"), std::string::npos) << file_bytes();
  EXPECT_EQ(file_mode(), 0600u);
  EXPECT_TRUE(read_sync_config_file(path)->paused);
  EXPECT_EQ(load_sync_config(path)->password, Password("from-file"));
  // The file holds none now, so the next change leaves none in it.
  EXPECT_EQ(save_sync_config_keeping_password(path, *loaded), Password());
  EXPECT_EQ(file_bytes().find("from-file"), std::string::npos) << file_bytes();
}

TEST_F(SyncConfigFile, TheSecretServicesItemWinsOverAPasswordInTheFile) {
  // When both hold a password, the service's item wins.
  ASSERT_TRUE(store_sync_password(server, email, Password("from-service")));
  put("{\"serverUrl\": \"" + server + "\", \"email\": \"" + email + "\", \"password\": \"from-file\"}");
  EXPECT_EQ(load_sync_config(path)->password, Password("from-service"));
}

TEST_F(SyncConfigFile, ForgettingRemovesTheItemAndAMissingItemIsNoError) {
  ASSERT_TRUE(store_sync_password(server, email, Password("pw")));
  // Forgetting a missing item is no error, so the second call succeeds too.
  ASSERT_TRUE(forget_sync_password(server, email));
  EXPECT_FALSE(lookup_sync_password(server, email));
  EXPECT_TRUE(forget_sync_password(server, email));
}

TEST_F(SyncConfigFile, LoadingFailsForAMissingOrMalformedFile) {
  // A missing file reports the system's error text for the open failure.
  EXPECT_EQ(load_sync_config(path).error(), "No such file or directory");
  put(R"({"intervalMs": 5, "intervalMs": 6})");
  // The JSON reader's text, with line and column, also for a repeated key and a wrong type.
  EXPECT_EQ(load_sync_config(path).error(), "parse error at line 1, column 19: duplicate key \"intervalMs\"");
  // A null where a boolean belongs is rejected with its line and column.
  put("{\n  \"paused\": null}");
  EXPECT_EQ(load_sync_config(path).error(), "parse error at line 2, column 13: \"paused\": expected a boolean, found null");
  // Anything after the top-level object is a parse error at its position.
  put("{\"serverUrl\": \"s\"}\nx");
  EXPECT_TRUE(load_sync_config(path).error().starts_with("parse error at line 2, column 1")) << load_sync_config(path).error();
}

// The file stays private, and a link the user set stays a link to the same file.
TEST_F(SyncConfigFile, ASaveKeepsALinkAndThePrivateMode) {
  // The folder is cleared on each round, so each setting from the list starts with no file.
  for (const auto set : testing::kEveryUserSetting) {
    SCOPED_TRACE(testing::describe(set));
    fs::remove_all(folder.path());
    // The file is set up in the given way with old content. A load that shows the new server
    // proves the save reached the file the path names, and expect_kept_private checks that the
    // file is still private.
    const testing::UserSetFile file(path, set, R"({"serverUrl": "old"})");
    ASSERT_TRUE(save_sync_config(path, config("pw")));
    auto loaded = load_sync_config(path);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->server_url, server);
    file.expect_kept_private();
  }
}

TEST_F(SyncConfigFile, ASaveThatCannotReplaceTheFileReportsIt) {
  // A folder at the file's path makes the save fail with the system's text and leaves the folder
  // as it was.
  fs::create_directories(path);
  EXPECT_EQ(save_sync_config(path, config("pw")).error(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(path));
}

// Runs with the session bus address pointing at nothing, before libsecret ever connects.
TEST_F(SyncConfigFile, AnUnreachableSecretServiceCountsAsNoItem) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "no-bus").string()).c_str(), 1);
  const std::string old_file = "{\"serverUrl\": \"" + server + "\", \"email\": \"" + email +
                               "\", \"password\": \"from-file\"}";
  put(old_file);
  // With no bus, the lookup counts as no item, so loading falls back to the file's password.
  EXPECT_EQ(load_sync_config(path)->password, Password("from-file"));
  EXPECT_FALSE(lookup_sync_password(server, email));

  const std::string password = "never-shown-42";
  // Saving must fail here, leaving the old file byte for byte, and its error must not contain the
  // password.
  auto saved = save_sync_config(path, config(password));
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(saved.error().find(password), std::string::npos) << saved.error();
  EXPECT_EQ(file_bytes(), old_file);

  auto forgotten = forget_sync_password(server, email);
  // Forgetting fails here, unlike forgetting a missing item on a reachable service.
  EXPECT_FALSE(forgotten);
}

// Runs with the session bus address pointing at nothing, before libsecret ever connects: a
// change that keeps the password writes the file without asking the service, and one that an
// older file holds stays in it.
TEST_F(SyncConfigFile, AChangeKeepingThePasswordAsksNoService) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "no-bus").string()).c_str(), 1);
  SyncConfig changed = config("kept");
  changed.paused = true;
  // With no password in the file, the call returns an empty Password and writes the rest of the
  // change without the password.
  EXPECT_EQ(save_sync_config_keeping_password(path, changed), Password());
  EXPECT_TRUE(read_sync_config_file(path)->paused);
  EXPECT_EQ(file_bytes().find("kept"), std::string::npos) << file_bytes();

  put("{\"serverUrl\": \"" + server + "\", \"email\": \"" + email + "\", \"password\": \"from-file\"}");
  // When the file holds a password, that password is returned and stays in the rewritten file.
  EXPECT_EQ(save_sync_config_keeping_password(path, changed), Password("from-file"));
  const auto saved = read_sync_config_file(path);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->paused);
  EXPECT_EQ(saved->password, Password("from-file"));
}

}  // namespace
}  // namespace orvix::sync
