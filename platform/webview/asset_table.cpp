/*
 * Serves the embedded page: AssetTable keeps spans over the compressed asset list, find scans it
 * for an exact path, and get and serve decode the hit anew with a streaming brotli decoder. serve
 * turns the URL into a table path with request_path, then tries a set of fallback keys in order
 * and answers with the first hit and a content type taken from its extension.
 */
#include "platform/webview/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/percent.hpp"

namespace orvix::platform {
namespace {

// Decoded anew on every request: the program holds only the compressed bytes.
std::optional<std::string> decompress(std::span<const unsigned char> compressed) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 16384> chunk;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass drains up to 16 KiB into out until the decoder stops asking for room, so no decoded
  // size has to be known in advance.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                           &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  // Truncated or corrupt input, or bytes left over after the stream ended, yield nothing rather
  // than a partial asset.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::string content_type(std::string_view path) {
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".html") || path.ends_with(".htm")) return "text/html";
  if (path.ends_with(".js") || path.ends_with(".mjs")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  // Any other extension, or none at all, is served as a generic byte stream.
  return "application/octet-stream";
}

// The request's path as the table knows it: no query or fragment, no origin, decoded, and
// without one leading and one trailing "/"; the page itself when nothing is left.
std::string request_path(std::string_view url, std::string_view origin_prefix) {
  url = url.substr(0, url.find_first_of("?#"));
  // A URL on another origin leaves an empty path and so gets the page itself. Example:
  // "<scheme>://localhost/app/?x=1" loses the query, then becomes "/app/", "/app" and finally
  // "app".
  std::string_view path = url.starts_with(origin_prefix) ? url.substr(origin_prefix.size()) : "";
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = base::percent_decode(path);
  if (decoded.empty()) return "index.html";
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  return decoded;
}

}  // namespace

AssetTable::AssetTable(std::span<const EmbeddedAsset> assets,
                       std::span<const std::string_view> script_hashes)
    : assets_(assets), script_hashes_(script_hashes) {}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  const auto it = std::ranges::find(assets_, path, &EmbeddedAsset::path);
  return it == assets_.end() ? nullptr : &*it;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  const auto* asset = find(path);
  if (!asset) return std::nullopt;
  return decompress(asset->brotli);
}

std::expected<ServedAsset, std::string> AssetTable::serve(std::string_view request_url,
                                                          std::string_view origin_prefix) const {
  const std::string path = request_path(request_url, origin_prefix);
  // For "app" the keys are "/app", "/app.html", "/app/index.html" and "/index.html"; so "asset not
  // found" comes only when the table has no "/index.html" at all.
  for (const std::string& key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    const auto* asset = find(key);
    if (!asset) continue;
    auto bytes = decompress(asset->brotli);
    // A hit that fails to decode ends the search rather than falling through to the next key.
    if (!bytes) return std::unexpected("asset " + key + " cannot be decoded");
    return ServedAsset{key, content_type(key), std::move(*bytes)};
  }
  return std::unexpected("asset not found: " + path);
}

}  // namespace orvix::platform
