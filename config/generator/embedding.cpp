/*
 * Prepares page files and the icon for embedding: brotli compression of assets, SHA-256 hash
 * sources for a content security policy, and decoding PNG files into RGBA pixels. The compression
 * and decoding functions report failure as an error string.
 */
#include "config/generator/embedding.hpp"

#include <brotli/encode.h>
#include <glib.h>
#include <png.h>

#include <array>

namespace orvix::config {

std::expected<std::vector<unsigned char>, std::string> brotli_compress(std::string_view bytes) {
  // The buffer starts at the encoder's worst-case size, and the encoder writes the real size back
  // into size.
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, out.data()))
    return std::unexpected(std::string("brotli compression failed"));
  out.resize(size);
  return out;
}

std::string sha256_hash_source(std::string_view bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  // 32 bytes is the SHA-256 digest length, and glib sets length to the number of bytes it writes.
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  // glib allocates the base64 text, so it is copied into the result before it is freed.
  gchar* base64 = g_base64_encode(digest.data(), length);
  std::string source = "'sha256-" + std::string(base64) + "'";
  g_free(base64);
  return source;
}

std::expected<RgbaImage, std::string> decode_png(const std::filesystem::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str()))
    return std::unexpected(file.string() + ": " + image.message);
  // Setting the format after the header is read asks libpng to convert any PNG to 8-bit RGBA, so
  // PNG_IMAGE_SIZE is width × height × 4.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out{image.width, image.height, std::vector<unsigned char>(PNG_IMAGE_SIZE(image))};
  // A stride of zero packs the rows with no padding, and no colormap is needed for RGBA output.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
    return std::unexpected(file.string() + ": " + image.message);
  return out;
}

}  // namespace orvix::config
