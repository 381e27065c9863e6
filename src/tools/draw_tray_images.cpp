// Draws the two tray images from the application's mark: 32 x 32 RGBA PNGs, the plain mark
// and the mark with the unread dot in its upper right corner.
// Usage: draw-tray-images <mark.svg> <plain.png> <badge.png>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kSide = 32;
// The dot: about 13 pixels across, overlapping the mark.
constexpr double kDotX = 25.0, kDotY = 7.0, kDotRadius = 6.5;
constexpr guchar kDotRed = 226, kDotGreen = 58, kDotBlue = 46;

// How much of the pixel the dot covers, from 4 x 4 samples, so that its edge is smooth.
double dot_coverage(int x, int y) {
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const double dx = x + (sx + 0.5) / 4 - kDotX, dy = y + (sy + 0.5) / 4 - kDotY;
      if (dx * dx + dy * dy <= kDotRadius * kDotRadius) ++inside;
    }
  }
  return inside / 16.0;
}

// The dot over the mark, "source over" per pixel.
void draw_dot(GdkPixbuf* image) {
  guchar* pixels = gdk_pixbuf_get_pixels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double a = dot_coverage(x, y);
      if (a == 0) continue;
      guchar* p = pixels + y * stride + x * 4;
      const double under = p[3] / 255.0 * (1 - a), out = a + under;
      const auto mix = [&](guchar dot, guchar below) {
        return static_cast<guchar>(std::clamp((dot * a + below * under) / out, 0.0, 255.0) + 0.5);
      };
      p[0] = mix(kDotRed, p[0]);
      p[1] = mix(kDotGreen, p[1]);
      p[2] = mix(kDotBlue, p[2]);
      p[3] = static_cast<guchar>(out * 255 + 0.5);
    }
  }
}

bool save(GdkPixbuf* image, const char* path) {
  GError* error = nullptr;
  if (gdk_pixbuf_save(image, path, "png", &error, nullptr)) return true;
  std::fprintf(stderr, "cannot write %s: %s\n", path, error->message);
  g_error_free(error);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: draw-tray-images <mark.svg> <plain.png> <badge.png>\n");
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* mark = gdk_pixbuf_new_from_file_at_size(argv[1], kSide, kSide, &error);
  if (!mark) {
    std::fprintf(stderr, "cannot draw %s: %s\n", argv[1], error->message);
    g_error_free(error);
    return 1;
  }
  GdkPixbuf* plain = gdk_pixbuf_add_alpha(mark, FALSE, 0, 0, 0);
  g_object_unref(mark);
  if (gdk_pixbuf_get_width(plain) != kSide || gdk_pixbuf_get_height(plain) != kSide) {
    std::fprintf(stderr, "%s is not square\n", argv[1]);
    return 1;
  }
  GdkPixbuf* badge = gdk_pixbuf_copy(plain);
  draw_dot(badge);
  const bool saved = save(plain, argv[2]) && save(badge, argv[3]);
  g_object_unref(plain);
  g_object_unref(badge);
  return saved ? 0 : 1;
}
