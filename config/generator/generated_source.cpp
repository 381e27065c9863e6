/*
 * Writes the text of the generated C++ data source, where each helper renders one function or
 * table. generated_source joins the helpers' output in a fixed order inside one namespace. The
 * asset arrays, the asset table and the icon bytes go first in an anonymous namespace because the
 * functions that follow refer to them by name.
 */
#include "config/generator/generated_source.hpp"

#include "config/generator/cpp_literals.hpp"

namespace orvix::config {
namespace {

std::string semver(const platform::SemanticVersion& v) {
  // Fields are written as major, minor, patch, pre-release, build, so 1.2.3-rc gives {1u, 2u, 3u,
  // "rc", ""}.
  return "{" + std::to_string(v.major) + "u, " + std::to_string(v.minor) + "u, " +
         std::to_string(v.patch) + "u, " + cpp_string(v.pre_release) + ", " +
         cpp_string(v.build) + "}";
}

std::string identity(const platform::AppIdentity& id) {
  return "AppIdentity identity() {\n  return {" + cpp_string(id.product_name) + ", " +
         cpp_string(id.version) + ", " + semver(id.semver) + ",\n          " +
         cpp_string(id.description) + ",\n          " + cpp_string(id.authors) + ", " +
         cpp_string(id.package_name) + ", " + cpp_string(id.identifier) + "};\n}\n\n";
}

std::string manifest(const platform::PermissionManifest& m) {
  std::string out = "PermissionManifest app_manifest() {\n  return {" + cpp_string(m.name) +
                    ", std::nullopt, {\n";
  // Writes one line per permission, holding its name, its identifier and its allow and deny lists,
  // in the order the map yields them.
  for (const auto& [name, p] : m.permissions)
    out += "      {" + cpp_string(name) + ", {" + cpp_string(p.identifier) + ", " +
           cpp_strings(p.allow) + ", " + cpp_strings(p.deny) + "}},\n";
  return out + "  }};\n}\n\n";
}

std::string command_table(const std::string& function, const platform::CommandTable& table) {
  std::string out = "CommandTable " + function + "() {\n  return {\n";
  for (const auto& [command, entries] : table) {
    out += "      {" + cpp_string(command) + ", {\n";
    for (const auto& e : entries)
      out += "          {" + std::string(e.remote ? "true" : "false") + ", " +
             cpp_string(e.url_pattern) + ", " + cpp_strings(e.windows) + ", " +
             cpp_strings(e.webviews) + ", std::nullopt},\n";
    out += "      }},\n";
  }
  return out + "  };\n}\n\n";
}

std::string assets(const std::vector<CompressedAsset>& list) {
  std::string data;
  std::string table = "constexpr EmbeddedAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Asset i gets its own array named kAsset<i>, and the table pairs each path with its array in
    // list order.
    const std::string name = "kAsset" + std::to_string(i);
    data += "constexpr unsigned char " + name + "[] = " +
            cpp_bytes(list[i].brotli) + ";\n\n";
    table += "    {" + cpp_string(list[i].path) + ", " + name + "},\n";
  }
  return data + table + "};\n\n";
}

std::string page_scripts(const std::vector<std::string>& texts) {
  std::string out = "std::vector<std::string_view> page_scripts() {\n  return {\n";
  for (const auto& text : texts)
    out += "      std::string_view(" + cpp_string(text) + ", " + std::to_string(text.size()) +
           "),\n";
  return out + "  };\n}\n\n";
}

}  // namespace

std::string generated_source(const GeneratedInput& in) {
  std::string out =
      "// Generated from config/ and ui/ when the program is built; edit those instead.\n"
      "#include \"platform/webview/generated_data.hpp\"\n\n"
      "namespace orvix::platform::generated {\nnamespace {\n\n";
  out += assets(in.assets);
  // The icon is embedded as raw RGBA bytes, and window_icon below supplies the width and height
  // needed to read them.
  out += "constexpr unsigned char kIcon[] = " + cpp_bytes(in.icon.pixels) + ";\n\n";
  out += "}  // namespace\n\n";
  out += identity(in.app.identity);
  out += "WindowIcon window_icon() { return {" + std::to_string(in.icon.width) + ", " +
         std::to_string(in.icon.height) + ", kIcon}; }\n\n";
  out += "std::vector<std::string> url_schemes() { return " + cpp_strings(in.app.url_schemes) +
         "; }\n\n";
  out += "std::span<const EmbeddedAsset> assets() { return kAssets; }\n\n";
  // A function-local static vector keeps the hashes alive, so the returned span stays valid after
  // the call.
  out += "std::span<const std::string_view> script_hashes() {\n  static const std::vector<std::string_view> hashes = " +
         cpp_strings(in.script_hashes) + ";\n  return hashes;\n}\n\n";
  out += manifest(in.app_manifest);
  out += command_table("allowed_commands", in.allowed);
  out += command_table("denied_commands", in.denied);
  out += page_scripts(in.page_scripts);
  return out + "}  // namespace orvix::platform::generated\n";
}

}  // namespace orvix::config
