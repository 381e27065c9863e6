/*
 * Decodes PNG bytes with a GdkPixbuf loader into a TrayImage of tightly packed 8-bit RGBA rows.
 * Failures come back as text, and each GError is freed once its message has been copied. Every
 * GObject made here is released before return: the loader once its pixbuf has been copied, and the
 * RGBA copy once its rows have been read.
 */
#include "platform/tray/tray_image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace orvix::platform {
namespace {

std::string take_message(GError* error) {
  // Takes ownership of the error: its message is copied out before it is freed, and a null error
  // gets a generic message.
  std::string message = error ? error->message : "the image cannot be decoded";
  if (error) g_error_free(error);
  return message;
}

}  // namespace

std::expected<TrayImage, std::string> decode_png(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  const bool decoded = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                       gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!decoded || !pixbuf) {
    // A failed write leaves the loader open, so it is closed with a null error before the unref;
    // the first error is kept for the message.
    if (!decoded) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return std::unexpected(take_message(error));
  }
  // Returns a new pixbuf with four channels even when the source already has alpha, so every row
  // below is RGBA; the loader can then go, since it owns the decoded pixbuf.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(loader);
  TrayImage image{static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba)),
                  static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba)), {}};
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  // Rows are copied one at a time because the rowstride may exceed the packed width: a
  // 3-pixel-wide image has 12 bytes of pixels per row, but the stride may be larger.
  for (std::uint32_t row = 0; row < image.height; ++row) {
    std::memcpy(image.rgba.data() + std::size_t{row} * image.width * 4, pixels + row * stride,
                std::size_t{image.width} * 4);
  }
  g_object_unref(rgba);
  return image;
}

}  // namespace orvix::platform
