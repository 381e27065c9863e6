/*
 * Keeps the sync password in the secret service through libsecret's synchronous calls, one item
 * per server and email under a fixed application attribute, with the same three attribute pairs
 * passed to store, lookup and clear. Passwords travel as counted bytes, and GLib errors become the
 * text of an unexpected.
 */
#include "sync/src/records/sync_password.hpp"

#include <libsecret/secret.h>

namespace orvix::sync {
namespace {

constexpr const char* application = "orvix-sync";
constexpr const char* item_label = "Orvix drive sync";

// Items are found by their three attributes alone, whatever schema name stored them.
const SecretSchema* password_schema() {
  // Built once on first use; the zero-initialised remaining attribute slots end the list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.orvix.DriveSync";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"email", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

std::unexpected<std::string> take_error(GError*& error) {
  // The message is copied before g_clear_error frees the error and resets the pointer to null.
  std::string text = error != nullptr ? error->message : "secret service error";
  g_clear_error(&error);
  return std::unexpected(std::move(text));
}

}  // namespace

std::expected<void, std::string> store_sync_password(std::string_view server_url, std::string_view email,
                                                     const Password& password) {
  // NUL-terminated copies, since the variadic attribute list takes C strings; each list ends with
  // nullptr.
  const std::string server(server_url), account(email);
  // The byte-counted form keeps a password with a NUL in it whole.
  SecretValue* value = secret_value_new(password.reveal().data(), static_cast<gssize>(password.reveal().size()),
                                        "text/plain");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      password_schema(), SECRET_COLLECTION_DEFAULT, item_label, value, nullptr, &error, "application",
      application, "server", server.c_str(), "email", account.c_str(), nullptr);
  // Drops this function's reference whether the store worked or not.
  secret_value_unref(value);
  if (!stored) return take_error(error);
  return {};
}

std::optional<Password> lookup_sync_password(std::string_view server_url, std::string_view email) {
  const std::string server(server_url), account(email);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(password_schema(), nullptr, &error, "application",
                                                          application, "server", server.c_str(), "email",
                                                          account.c_str(), nullptr);
  // Any error is discarded, so an unreachable service reads the same as a missing item.
  g_clear_error(&error);
  if (value == nullptr) return std::nullopt;
  gsize length = 0;
  // The length keeps embedded NULs; the bytes belong to value, so the Password is built before the
  // unref.
  const gchar* bytes = secret_value_get(value, &length);
  Password password(std::string(bytes, length));
  secret_value_unref(value);
  return password;
}

std::expected<void, std::string> forget_sync_password(std::string_view server_url, std::string_view email) {
  const std::string server(server_url), account(email);
  GError* error = nullptr;
  secret_password_clear_sync(password_schema(), nullptr, &error, "application", application, "server",
                             server.c_str(), "email", account.c_str(), nullptr);
  // The return value is ignored and only a set error fails, so a clear that removes nothing still
  // succeeds.
  if (error != nullptr) return take_error(error);
  return {};
}

}  // namespace orvix::sync
