/*
 * Joins the generator's data with the framework's manifests into the configuration; the asset
 * table is passed in rather than read here.
 */
#include "platform/webview/generated_config.hpp"

#include "platform/webview/framework_manifests.hpp"
#include "platform/webview/generated_data.hpp"

namespace orvix::platform {

AssetTable embedded_asset_table() {
  return AssetTable(generated::assets(), generated::script_hashes());
}

AppIdentity embedded_identity() { return generated::identity(); }

UrlSchemeConfig embedded_url_schemes() { return UrlSchemeConfig{generated::url_schemes()}; }

GeneratedConfig build_generated_context(AssetTable assets) {
  auto manifests = framework_manifests();
  // The application's manifest goes first, ahead of frame, events and about.
  manifests.insert(manifests.begin(), generated::app_manifest());
  return GeneratedConfig{
      embedded_identity(),
      generated::window_icon(),
      embedded_url_schemes(),
      assets,
      std::make_unique<AccessTable>(std::move(manifests), generated::allowed_commands(),
                                    generated::denied_commands()),
      generated::page_scripts(),
  };
}

}  // namespace orvix::platform
