#include "base/idna.hpp"

#include <idn2.h>

#include <algorithm>
#include <memory>

#include "base/ascii.hpp"

namespace orvix::base {
namespace {

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// UTS 46 treats the ideographic, full-width and half-width full stops as label separators.
std::string map_full_stops(std::string_view domain) {
  static constexpr std::string_view kStops[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
  std::string out;
  out.reserve(domain.size());
  while (!domain.empty()) {
    const auto stop =
        std::ranges::find_if(kStops, [&](std::string_view s) { return domain.starts_with(s); });
    if (stop == std::end(kStops)) {
      out.push_back(domain.front());
      domain.remove_prefix(1);
    } else {
      out.push_back('.');
      domain.remove_prefix(stop->size());
    }
  }
  return out;
}

// One label through libidn2, which validates "xn--" labels and maps, normalises and encodes
// the others.
std::expected<std::string, UrlError> label_to_ascii(const std::string& label) {
  char* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()),
                                reinterpret_cast<uint8_t**>(&raw), IDN2_NONTRANSITIONAL);
  const std::unique_ptr<char, decltype(&idn2_free)> owned(raw, &idn2_free);
  if (rc != IDN2_OK) return std::unexpected(UrlError::IdnaError);
  return std::string(raw);
}

std::expected<std::string, UrlError> map_label(std::string_view label) {
  // ASCII fast path: an ASCII label that is not an A-label only changes case.
  if (is_ascii(label) && !starts_with_ace_prefix(label)) {
    std::string out(label);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
  }
  return label_to_ascii(std::string(label));
}

}  // namespace

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  const std::string mapped = map_full_stops(domain);
  std::string result;
  for (std::size_t start = 0;;) {
    const auto dot = mapped.find('.', start);
    auto label = map_label(std::string_view(mapped).substr(start, dot - start));
    if (!label) return label;
    result += *label;
    if (dot == std::string::npos) return result;
    result.push_back('.');
    start = dot + 1;
  }
}

}  // namespace orvix::base
