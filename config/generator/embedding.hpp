// Turns the files of the local page and the icon into what the program embeds.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::config {

std::expected<std::vector<unsigned char>, std::string> brotli_compress(std::string_view bytes);

// The SHA-256 of a script as a content-security-policy hash source: "'sha256-<base64>'".
std::string sha256_hash_source(std::string_view bytes);

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> pixels;  // 8-bit RGBA, rows top to bottom
};

std::expected<RgbaImage, std::string> decode_png(const std::filesystem::path& file);

}  // namespace orvix::config
