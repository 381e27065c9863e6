// Images for the tray, decoded from the PNG files built into the program.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvix::platform {

struct TrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> rgba;  // 8-bit RGBA, rows top to bottom, no padding
};

std::expected<TrayImage, std::string> decode_png(std::span<const unsigned char> png);

}  // namespace orvix::platform
