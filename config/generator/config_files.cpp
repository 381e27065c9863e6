/*
 * Reads app.json and permissions.json into configuration records, and turns each missing or
 * mistyped entry into an error string that starts with the file's path. read_json loads a document
 * and requires an object. field looks up a JSON pointer and checks the type found there.
 * parse_semver splits a version text into its numbers and labels, and version_number checks each
 * numeric part. Both readers stop at the first failure and return it.
 */
#include "config/generator/config_files.hpp"

#include <charconv>

#include "base/json.hpp"

namespace orvix::config {
namespace {

using base::Json;

// Rejecting a top level that is not an object means every later pointer look-up starts from an
// object.
std::expected<Json, std::string> read_json(const std::filesystem::path& file) {
  auto doc = base::read_json_file(file);
  if (!doc) return std::unexpected(file.string() + ": " + doc.error());
  if (!doc->is_object()) return std::unexpected(file.string() + ": not a JSON object");
  return doc;
}

// The value at a "/"-separated pointer, when it has the wanted type.
template <typename T>
std::expected<T, std::string> field(const Json& doc, const std::string& pointer,
                                    const std::filesystem::path& file) {
  const Json::json_pointer at(pointer);
  if (!doc.contains(at)) return std::unexpected(file.string() + ": missing " + pointer);
  const Json& value = doc.at(at);
  // Only two cases are told apart: std::string needs a JSON string, and any other T is checked as
  // an array.
  const bool typed = std::is_same_v<T, std::string> ? value.is_string() : value.is_array();
  if (!typed) return std::unexpected(file.string() + ": wrong type at " + pointer);
  if constexpr (std::is_same_v<T, std::string>) {
    return value.get<std::string>();
  } else {
    // Every element is checked before get<T> converts the array, so ["a", 1] gives the "texts
    // expected" error instead of a conversion exception.
    for (const auto& item : value)
      if (!item.is_string()) return std::unexpected(file.string() + ": texts expected at " + pointer);
    return value.get<T>();
  }
}

// Only a whole run of decimal digits with no leading zero passes: "0" and "10" pass, "07" and "7a"
// fail, and a value too large for 64 bits makes from_chars report an error.
std::expected<std::uint64_t, std::string> version_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      (text.size() > 1 && text.front() == '0'))
    return std::unexpected("invalid version number " + std::string(text));
  return value;
}

}  // namespace

std::expected<platform::SemanticVersion, std::string> parse_semver(std::string_view text) {
  platform::SemanticVersion version;
  // The build is cut at the first "+" before the pre-release is cut at the first "-", so
  // "1.2.3-rc.1+exp-2" gives build "exp-2", pre-release "rc.1" and core "1.2.3".
  if (const auto plus = text.find('+'); plus != text.npos) {
    version.build = text.substr(plus + 1);
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != text.npos) {
    version.pre_release = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = i < 2 ? text.find('.') : text.size();
    if (dot == text.npos) return std::unexpected("invalid version " + std::string(text));
    auto number = version_number(text.substr(0, dot));
    if (!number) return std::unexpected(number.error());
    *parts[i] = *number;
    // After the patch step dot equals text.size(), and std::min keeps the substr start in range.
    text = text.substr(std::min(dot + 1, text.size()));
  }
  return version;
}

std::expected<AppConfig, std::string> read_app_config(const std::filesystem::path& file) {
  const auto doc = read_json(file);
  if (!doc) return std::unexpected(doc.error());
  // Reads a required string at a pointer of this document and reports any error against this file.
  const auto text = [&](const std::string& pointer) { return field<std::string>(*doc, pointer, file); };
  const auto folder = file.parent_path();

  AppConfig config;
  platform::AppIdentity& id = config.identity;
  // Every identity field is required, and the first one that is missing or not a string ends the
  // read.
  const std::pair<const char*, std::string*> identity_fields[] = {
      {"/identity/productName", &id.product_name}, {"/identity/version", &id.version},
      {"/identity/description", &id.description},  {"/identity/authors", &id.authors},
      {"/identity/packageName", &id.package_name}, {"/identity/identifier", &id.identifier}};
  for (const auto& [pointer, target] : identity_fields) {
    auto value = text(pointer);
    if (!value) return std::unexpected(value.error());
    *target = std::move(*value);
  }
  auto semver = parse_semver(id.version);
  // parse_semver gives no file name, so it is prefixed here.
  if (!semver) return std::unexpected(file.string() + ": " + semver.error());
  id.semver = std::move(*semver);

  const auto frontend = text("/frontend");
  if (!frontend) return std::unexpected(frontend.error());
  // The frontend path is taken relative to app.json's folder and resolved, and it need not exist
  // yet.
  config.frontend = std::filesystem::weakly_canonical(folder / *frontend);
  const auto icons = field<std::vector<std::string>>(*doc, "/packaging/icons", file);
  if (!icons) return std::unexpected(icons.error());
  // Icons are joined to the folder but not resolved, and they keep their listed order.
  for (const auto& icon : *icons) config.icons.push_back(folder / icon);
  auto schemes = field<std::vector<std::string>>(*doc, "/urlScheme/schemes", file);
  if (!schemes) return std::unexpected(schemes.error());
  config.url_schemes = std::move(*schemes);
  return config;
}

std::expected<platform::PermissionManifest, std::string> read_app_manifest(
    const std::filesystem::path& file) {
  const auto doc = read_json(file);
  if (!doc) return std::unexpected(doc.error());
  // The list is looked up directly because field accepts arrays only when they hold strings, and
  // these elements are objects.
  const auto list = doc->find("permissions");
  if (list == doc->end() || !list->is_array())
    return std::unexpected(file.string() + ": missing permissions list");

  platform::PermissionManifest manifest{std::string(platform::kAppManifest), std::nullopt, {}};
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string at = "/permissions/" + std::to_string(i);
    platform::CommandPermission permission;
    auto identifier = field<std::string>(*doc, at + "/identifier", file);
    if (!identifier) return std::unexpected(identifier.error());
    permission.identifier = std::move(*identifier);
    const std::pair<const char*, std::vector<std::string>*> lists[] = {
        {"/allow", &permission.allow}, {"/deny", &permission.deny}};
    for (const auto& [key, target] : lists) {
      // allow and deny are optional, and an absent key leaves that list empty, but a present key
      // must hold an array of strings.
      if (!doc->contains(Json::json_pointer(at + key))) continue;
      auto commands = field<std::vector<std::string>>(*doc, at + key, file);
      if (!commands) return std::unexpected(commands.error());
      *target = std::move(*commands);
    }
    // The identifier is copied before the move so the duplicate error can still name it, and
    // emplace keeps the first entry when an identifier repeats.
    const std::string name = permission.identifier;
    if (!manifest.permissions.emplace(name, std::move(permission)).second)
      return std::unexpected(file.string() + ": permission " + name + " listed twice");
  }
  return manifest;
}

}  // namespace orvix::config
