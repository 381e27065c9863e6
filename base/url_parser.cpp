// The URL parser: a state machine over the input's bytes. Every non-ASCII byte is
// percent-encoded or handed to the host parser whole, so working on bytes gives the same
// result as working on code points.
#include <cstdint>
#include <limits>

#include "base/ascii.hpp"
#include "base/host.hpp"
#include "base/percent.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"

namespace orvix::base {
namespace {

// Bytes reach the states as 0..255, so -1 cannot be mistaken for a byte.
constexpr int kEof = -1;

// One state per step of the parse; run_state dispatches on it and each handler sets the next one.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Both ':' and '|' count here; path() rewrites '|' to ':' in the first segment of a file URL.
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view text) {
  return text.size() >= 2 && is_windows_drive_letter(text.substr(0, 2)) &&
         (text.size() == 2 || std::string_view("/\\?#").find(text[2]) != std::string_view::npos);
}

// The percent-encoded dot matches case-insensitively, so "%2E" counts as well as "%2e".
bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") ||
         equals_ignoring_case(segment, "%2e.") || equals_ignoring_case(segment, "%2e%2e");
}

// The input without leading and trailing C0 controls and spaces, and without tabs and newlines.
std::string clean_input(std::string_view input) {
  // Every byte up to 0x20 counts, which takes in all C0 controls and the space; bytes of non-ASCII
  // text are 0x80 and up, so they are kept.
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// parse() builds a fresh Parser for each call and runs it once; url_, state_, buffer_ and the
// flags carry over from step to step and are never reset.
class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  // Feeds each byte, then kEof, to the current state, and the first error ends the parse. Handlers
  // move pointer_ back to reread a byte or forward to skip one, so each turn reads pointer_
  // afresh; the result is returned once a step leaves pointer_ at or past the end, which means a
  // handler that steps back at kEof gets kEof again.
  std::expected<Url, UrlError> run() {
    const auto size = static_cast<std::ptrdiff_t>(input_.size());
    for (pointer_ = 0;; ++pointer_) {
      // The unsigned char cast keeps bytes 0x80..0xFF positive, apart from kEof.
      const int c = pointer_ < size ? static_cast<unsigned char>(input_[pointer_]) : kEof;
      if (auto step = run_state(c); !step) return std::unexpected(step.error());
      if (pointer_ >= size) return std::move(url_);
    }
  }

 private:
  using Step = std::expected<void, UrlError>;

  Step run_state(int c) {
    switch (state_) {
      case State::SchemeStart: return scheme_start(c);
      case State::Scheme: return scheme(c);
      case State::NoScheme: return no_scheme(c);
      case State::SpecialRelativeOrAuthority: return two_slashes_or(c, State::Relative);
      case State::PathOrAuthority: return path_or_authority(c);
      case State::Relative: return relative(c);
      case State::RelativeSlash: return relative_slash(c);
      case State::SpecialAuthoritySlashes:
        return two_slashes_or(c, State::SpecialAuthorityIgnoreSlashes);
      case State::SpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes(c);
      case State::Authority: return authority(c);
      case State::Host: return host(c);
      case State::Port: return port(c);
      case State::File: return file(c);
      case State::FileSlash: return file_slash(c);
      case State::FileHost: return file_host(c);
      case State::PathStart: return path_start(c);
      case State::Path: return path(c);
      case State::OpaquePath: return opaque_path(c);
      case State::Query: return query(c);
      case State::Fragment: return fragment(c);
    }
    // Reached only for a value outside the enumerators.
    return {};
  }

  // The input after the current byte.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  // The input from the current byte on.
  std::string_view from_pointer() const {
    const auto here = static_cast<std::size_t>(pointer_);
    return here < input_.size() ? std::string_view(input_).substr(here) : std::string_view();
  }
  // Hands the current byte to the next state.
  void reprocess(State next) {
    state_ = next;
    // run() increments pointer_ after each step, so stepping back one hands the same byte to the
    // new state.
    --pointer_;
  }
  // Follows url_.scheme, so it is false until a state sets the scheme; relative() copies the
  // base's scheme first so that its backslash check sees it.
  bool special() const { return url_.is_special(); }
  // A byte that ends the authority, host and port: "/", "?", "#", the end, and "\" in special URLs.
  bool ends_authority(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (c == '\\' && special());
  }
  void start_query() {
    url_.query.emplace();
    state_ = State::Query;
  }
  void start_fragment() {
    url_.fragment.emplace();
    state_ = State::Fragment;
  }
  void copy_host_from_base() {
    url_.host = base_->host;
    url_.host_kind = base_->host_kind;
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    copy_host_from_base();
    url_.port = base_->port;
  }
  void set_host(Host parsed) {
    url_.host = std::move(parsed.text);
    url_.host_kind = parsed.kind;
  }
  // Takes the base's path and query, then starts a new query or fragment on "?" or "#". True
  // when c begins a relative path instead, which the caller reads in the path state.
  bool takes_relative_path(int c) {
    url_.path = base_->path;
    url_.query = base_->query;
    // On "?" the base's query gives way to start_query's empty one; on "#" or at the end it is
    // kept; before a relative path it is dropped.
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query.reset();
      return true;
    }
    return false;
  }
  // Drops the last path segment, but never a file URL's lone drive letter.
  void shorten_path() {
    auto& path = url_.path;
    if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }

  Step scheme_start(int c) {
    // c is checked against kEof before the cast, since -1 would otherwise turn into a byte.
    if (c != kEof && is_ascii_alpha(static_cast<char>(c))) {
      buffer_.push_back(ascii_lower(static_cast<char>(c)));
      state_ = State::Scheme;
    } else {
      reprocess(State::NoScheme);
    }
    return {};
  }

  Step scheme(int c) {
    const bool scheme_byte = c != kEof && (is_ascii_alphanumeric(static_cast<char>(c)) ||
                                           c == '+' || c == '-' || c == '.');
    if (scheme_byte) {
      buffer_.push_back(ascii_lower(static_cast<char>(c)));
      return {};
    }
    if (c != ':') {
      // Not a scheme after all: read the whole input again as a relative URL.
      buffer_.clear();
      state_ = State::NoScheme;
      // Set to -1 so that run()'s increment restarts at byte 0; "a/b" reads "a" as a scheme, meets
      // "/" and starts over as a relative reference.
      pointer_ = -1;
      return {};
    }
    url_.scheme = std::move(buffer_);
    buffer_.clear();
    // A special scheme equal to the base's may still be relative, as "http:foo" against an http
    // base; other special schemes need an authority; a non-special scheme with "/" next may have
    // one, otherwise its path is opaque, as in "mailto:x".
    if (url_.scheme == "file") {
      state_ = State::File;
    } else if (special() && base_ && base_->scheme == url_.scheme) {
      state_ = State::SpecialRelativeOrAuthority;
    } else if (special()) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (remaining().starts_with('/')) {
      state_ = State::PathOrAuthority;
      // Skips the "/" just seen, so PathOrAuthority looks at the byte after it.
      ++pointer_;
    } else {
      url_.opaque_path.emplace();
      state_ = State::OpaquePath;
    }
    return {};
  }

  Step no_scheme(int c) {
    if (!base_) return std::unexpected(UrlError::RelativeUrlWithoutBase);
    // Against an opaque base only a fragment can be relative: "#x" keeps the base's scheme, path
    // and query and replaces the fragment.
    if (base_->opaque_path && c != '#') return std::unexpected(UrlError::RelativeUrlWithOpaqueBase);
    if (base_->opaque_path) {
      url_.scheme = base_->scheme;
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      start_fragment();
    } else {
      reprocess(base_->scheme == "file" ? State::File : State::Relative);
    }
    return {};
  }

  // "//" leads to the authority; anything else is read again in the state given.
  Step two_slashes_or(int c, State otherwise) {
    if (c == '/' && remaining().starts_with('/')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
      // Steps over the second slash; SpecialAuthorityIgnoreSlashes then swallows any further
      // slashes or backslashes.
      ++pointer_;
    } else {
      reprocess(otherwise);
    }
    return {};
  }

  Step path_or_authority(int c) {
    if (c == '/') {
      state_ = State::Authority;
    } else {
      reprocess(State::Path);
    }
    return {};
  }

  Step relative(int c) {
    url_.scheme = base_->scheme;
    if (c == '/' || (c == '\\' && special())) {
      state_ = State::RelativeSlash;
      return {};
    }
    // A reference that does not start with a slash keeps the base's whole authority.
    copy_authority_from_base();
    if (takes_relative_path(c)) {
      shorten_path();
      reprocess(State::Path);
    }
    return {};
  }

  Step relative_slash(int c) {
    if (special() && (c == '/' || c == '\\')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
      state_ = State::Authority;
    } else {
      // A single slash before anything else is an absolute path on the base's authority: "/x"
      // against a base with user info, host and port keeps all three and replaces the path.
      copy_authority_from_base();
      reprocess(State::Path);
    }
    return {};
  }

  Step special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') reprocess(State::Authority);
    return {};
  }

  Step authority(int c) {
    if (c == '@') {
      // Only the last "@" ends the user info; earlier ones belong to it.
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (const char b : buffer_) {
        // The flag spans every "@" section, so only the first ':' of the whole user info splits
        // username from password; later colons go into the password.
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(password_token_seen_ ? url_.password : url_.username,
                               static_cast<unsigned char>(b), EncodeSet::Userinfo);
      }
      buffer_.clear();
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return std::unexpected(UrlError::EmptyHost);
      // Read what follows the user info again, as the host.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
    } else {
      buffer_.push_back(static_cast<char>(c));
    }
    return {};
  }

  Step host(int c) {
    // A ':' inside "[...]" belongs to an IPv6 address, not to a port.
    const bool port_follows = c == ':' && !inside_brackets_;
    if (!port_follows && !ends_authority(c)) {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_.push_back(static_cast<char>(c));
      return {};
    }
    // An empty host fails before a port and in special URLs; in a non-special URL the empty text
    // still goes to parse_host.
    if (buffer_.empty() && (port_follows || special())) return std::unexpected(UrlError::EmptyHost);
    auto parsed = parse_host(buffer_, !special());
    if (!parsed) return std::unexpected(parsed.error());
    set_host(std::move(*parsed));
    buffer_.clear();
    if (port_follows) {
      state_ = State::Port;
    } else {
      // The byte that ended the host is read again by PathStart.
      reprocess(State::PathStart);
    }
    return {};
  }

  Step port(int c) {
    if (c != kEof && is_ascii_digit(static_cast<char>(c))) {
      buffer_.push_back(static_cast<char>(c));
      return {};
    }
    if (!ends_authority(c)) return std::unexpected(UrlError::InvalidPort);
    if (!buffer_.empty()) {
      // Checked after each digit, so a long run of digits cannot overflow 32 bits; "65536" fails
      // and "080" gives 80.
      std::uint32_t value = 0;
      for (const char digit : buffer_) {
        value = value * 10 + static_cast<std::uint32_t>(digit - '0');
        if (value > std::numeric_limits<std::uint16_t>::max()) {
          return std::unexpected(UrlError::InvalidPort);
        }
      }
      const auto number = static_cast<std::uint16_t>(value);
      if (number == default_port(url_.scheme)) {
        url_.port.reset();
      } else {
        url_.port = number;
      }
      buffer_.clear();
    }
    reprocess(State::PathStart);
    return {};
  }

  Step file(int c) {
    url_.scheme = "file";
    // Starts with an empty host; the base's host replaces it below when the base is a file URL.
    set_host(Host{});
    if (c == '/' || c == '\\') {
      state_ = State::FileSlash;
      return {};
    }
    // Without a file base the byte starts a path on the empty host.
    if (!base_ || base_->scheme != "file") {
      reprocess(State::Path);
      return {};
    }
    copy_host_from_base();
    if (takes_relative_path(c)) {
      // A drive letter starts a path of its own instead of going below the base's.
      if (starts_with_windows_drive_letter(from_pointer())) {
        url_.path.clear();
      } else {
        shorten_path();
      }
      reprocess(State::Path);
    }
    return {};
  }

  Step file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::FileHost;
      return {};
    }
    if (base_ && base_->scheme == "file") {
      copy_host_from_base();
      // "/path" against a base on a drive stays on that drive.
      if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
          is_normalized_windows_drive_letter(base_->path[0])) {
        url_.path.push_back(base_->path[0]);
      }
    }
    reprocess(State::Path);
    return {};
  }

  Step file_host(int c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_.push_back(static_cast<char>(c));
      return {};
    }
    // The ending byte is read again in the next state.
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/" names a drive, not a host: the buffer becomes the first path segment.
      state_ = State::Path;
      return {};
    }
    state_ = State::PathStart;
    if (buffer_.empty()) {
      set_host(Host{});
      return {};
    }
    auto parsed = parse_host(buffer_, false);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->text == "localhost") parsed = Host{};
    set_host(std::move(*parsed));
    buffer_.clear();
    return {};
  }

  Step path_start(int c) {
    if (special()) {
      state_ = State::Path;
      if (c != '/' && c != '\\') --pointer_;
    } else if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      state_ = State::Path;
      if (c != '/') --pointer_;
    }
    return {};
  }

  Step path(int c) {
    const bool slash = c == '/' || (c == '\\' && special());
    if (!slash && c != kEof && c != '?' && c != '#') {
      append_percent_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
      return {};
    }
    // Example: "/a/../b" gives [b]; a trailing ".." or "." leaves an empty last segment, so
    // "/a/.." serialises as "/" and "/a/b/." as "/a/b/".
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
      if (!slash) url_.path.emplace_back();
    } else {
      // Only the first segment of a file path can be a drive letter; "C|" becomes "C:".
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
        buffer_[1] = ':';
      }
      url_.path.push_back(std::move(buffer_));
    }
    // buffer_ may have been moved from, which leaves it valid but unspecified, so it is cleared
    // before reuse.
    buffer_.clear();
    if (c == '?') start_query();
    if (c == '#') start_fragment();
    return {};
  }

  Step opaque_path(int c) {
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c == ' ') {
      // A space just before the query or fragment is encoded, so that it survives their removal.
      const auto next = remaining();
      *url_.opaque_path += next.starts_with('?') || next.starts_with('#') ? "%20" : " ";
    } else if (c != kEof) {
      append_percent_encoded(*url_.opaque_path, static_cast<unsigned char>(c),
                             EncodeSet::C0Control);
    }
    return {};
  }

  Step query(int c) {
    // A "#" always ends the query, while any later "?" stays in it.
    if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      append_percent_encoded(*url_.query, static_cast<unsigned char>(c),
                             special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    }
    return {};
  }

  Step fragment(int c) {
    // Every byte up to the end belongs to the fragment, further "#" bytes included.
    if (c != kEof) {
      append_percent_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
    }
    return {};
  }

  const std::string input_;
  const Url* const base_;
  Url url_;
  State state_ = State::SchemeStart;
  // Signed so that pointer_ can sit at -1, one before the first byte, ahead of run()'s increment.
  std::ptrdiff_t pointer_ = 0;
  std::string buffer_;
  // at_sign_seen_ and password_token_seen_ hold across every "@" of the authority.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

std::expected<Url, UrlError> parse(std::string_view input, const Url* base) {
  // Inputs longer than 4294967295 bytes are refused before any copy is made.
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(UrlError::Overflow);
  }
  // Ill-formed UTF-8 is replaced before cleaning, so the parser sees only well-formed bytes; valid
  // input skips the replacing pass.
  if (is_valid_utf8(input)) return Parser(clean_input(input), base).run();
  return Parser(clean_input(replace_invalid_utf8(input)), base).run();
}

}  // namespace

// With no base, every input that reaches NoScheme fails with RelativeUrlWithoutBase, "//h" and
// "a/b" among them.
std::expected<Url, UrlError> parse_url(std::string_view input) { return parse(input, nullptr); }

// The base is read through a pointer during the parse and whatever is taken from it is copied into
// the result, so it need not outlive the call.
std::expected<Url, UrlError> parse_url(std::string_view input, const Url& base) {
  return parse(input, &base);
}

}  // namespace orvix::base
