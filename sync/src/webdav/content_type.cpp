/*
 * Maps an upload path to a Content-Type by lowering the text from the path's last '.' in ASCII and
 * comparing it in turn with a fixed table of seventeen extensions.
 */
#include "sync/src/webdav/content_type.hpp"

#include <array>
#include <string>
#include <utility>

namespace orvix::sync {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".md", "text/markdown"},
      {".js", "text/javascript"},
      {".txt", "text/plain"},
      {".css", "text/css"},
      {".csv", "text/csv"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".zip", "application/zip"},
      {".html", "text/html"},
      {".json", "application/json"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
  }};
  // The last dot anywhere in the path counts, so "a.b/c" yields ".b/c", which matches nothing and
  // falls through to the default.
  const auto dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension(path.substr(dot));
    for (char& c : extension) {
      // Only A to Z are lowered, so "photo.JPG" gives ".jpg" and image/jpeg.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [known, type] : kTypes) {
      if (extension == known) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace orvix::sync
