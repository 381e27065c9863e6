#include "src/deeplink/link_actions.hpp"

#include <algorithm>
#include <array>
#include <ranges>
#include <string_view>

#include "base/ascii.hpp"
#include "base/percent.hpp"
#include "base/utf8.hpp"

namespace orvix::shell {
namespace {

constexpr std::array<std::string_view, 10> kRoutes = {
    "mail", "calendar", "contacts", "tasks", "notes", "chat", "files", "meet", "office", "admin"};

// Percent-decodes first, then turns bytes that are not valid UTF-8 into replacement characters, so
// every field holds valid UTF-8.
std::string decoded(std::string_view text) {
  return base::replace_invalid_utf8(base::percent_decode(text));
}

std::optional<PendingAction> route_action(const base::Url& url) {
  if (url.host != "open") return std::nullopt;
  const std::string path = url.serialize_path();
  std::string_view route = path;
  if (route.starts_with('/')) route.remove_prefix(1);
  // Exact only: case, a trailing "/" and percent-encoding all name no route.
  if (std::ranges::find(kRoutes, route) == kRoutes.end()) return std::nullopt;
  return PendingAction{"/" + std::string(route), std::nullopt};
}

// Takes any range of strings, so the whole argv and a view that skips its first element share one
// loop.
std::vector<base::Url> mailto_urls(auto&& arguments) {
  std::vector<base::Url> found;
  for (const std::string& argument : arguments) {
    // Arguments that are not valid UTF-8 are skipped before parsing and never reach the list.
    if (!base::is_valid_utf8(argument)) continue;
    if (auto url = base::parse_url(argument); url && url->scheme == "mailto") {
      found.push_back(std::move(*url));
    }
  }
  return found;
}

}  // namespace

MailCompose decode_mailto(const base::Url& url) {
  MailCompose mail;
  // Everything between "mailto:" and the query or fragment, as the URL writes it.
  const std::string href = url.serialize(true);
  // Skips the scheme and its colon: "mailto:a%40b.c?subject=Hi" leaves "a%40b.c?subject=Hi".
  std::string_view path = std::string_view(href).substr(url.scheme.size() + 1);
  path = path.substr(0, path.find('?'));
  mail.to = decoded(path);
  if (!url.query) return mail;
  std::string_view query = *url.query;
  for (;;) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto equals = piece.find('=');
    // The key is decoded and then lowercased, so "Subject" and "SUBJECT" both fill the subject.
    std::string key = decoded(piece.substr(0, equals));
    std::ranges::transform(key, key.begin(), base::ascii_lower);
    // A piece without "=" still counts as its key with an empty value. An empty query gives one
    // empty piece, and that piece matches no field.
    std::string value = equals == std::string_view::npos ? "" : decoded(piece.substr(equals + 1));
    // A repeated key keeps its last value, and unknown keys are dropped. "?cc=x&CC=y" gives cc
    // "y".
    if (key == "subject") mail.subject = std::move(value);
    else if (key == "body") mail.body = std::move(value);
    else if (key == "cc") mail.cc = std::move(value);
    else if (key == "bcc") mail.bcc = std::move(value);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return mail;
}

std::optional<PendingAction> deep_link_action(const base::Url& url) {
  if (url.scheme == "mailto") return PendingAction{"/mail", PendingState{decode_mailto(url)}};
  if (url.scheme == "orvix") return route_action(url);
  return std::nullopt;
}

std::vector<base::Url> find_mailto_arg(const std::vector<std::string>& argv) {
  return mailto_urls(argv);
}

std::vector<base::Url> find_mailto_arg_startup(const std::vector<std::string>& argv) {
  // Skips argv[0], the program itself, which a later start's whole command line still includes.
  return mailto_urls(argv | std::views::drop(1));
}

}  // namespace orvix::shell
