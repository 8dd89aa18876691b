#include "common/url.h"

#include <array>

#include "common/text.h"
#include "common/url_host.h"
#include "common/url_percent.h"

namespace tovrin {
namespace {

namespace pct = url_percent;

constexpr int kEof = -1;

struct SpecialScheme {
  std::string_view name;
  int default_port;  // -1: none
};

constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes)
    if (s.name == scheme) return &s;
  return nullptr;
}

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_single_dot(std::string_view s) { return s == "." || text::ascii_iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || text::ascii_iequals(s, ".%2e") || text::ascii_iequals(s, "%2e.") ||
         text::ascii_iequals(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go, and every tab, LF and CR
// inside. Invalid UTF-8 becomes U+FFFD, as it would in a browser's string.
std::string_view clean_input(std::string_view input, std::string& storage) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // One pass that only ORs bits, so the compiler can vectorise it.
  constexpr unsigned char kTabOrNewline = 1, kNonAscii = 2;
  static constexpr auto kByteClass = [] {
    std::array<unsigned char, 256> table{};
    table['\t'] = table['\n'] = table['\r'] = kTabOrNewline;
    for (std::size_t b = 0x80; b < 256; ++b) table[b] = kNonAscii;
    return table;
  }();
  unsigned char seen = 0;
  for (char c : input) seen |= kByteClass[static_cast<unsigned char>(c)];
  bool needs_copy = seen & kTabOrNewline;
  bool valid = !(seen & kNonAscii) || text::is_valid_utf8(input);
  if (!needs_copy && valid) return input;
  storage = valid ? std::string(input) : text::to_valid_utf8(input);
  std::erase_if(storage, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return storage;
}

}  // namespace

// The basic URL parser of the WHATWG URL Standard without a base URL or a
// state override. States that only matter with a base URL are left out;
// without one, input that would need them is a failure.
class UrlParser {
 public:
  explicit UrlParser(std::string_view input) : in_(input) {}

  Result<Url> run() {
    if (!is_ascii_alpha(at(0))) return fail("invalid URL: missing scheme");
    std::size_t colon = 0;
    while (colon < in_.size() && in_[colon] != ':') {
      int c = in_[colon];
      if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
        return fail("invalid URL: missing scheme");
      ++colon;
    }
    if (colon == in_.size()) return fail("invalid URL: missing scheme");
    url_.scheme_.reserve(colon);
    for (std::size_t i = 0; i < colon; ++i) url_.scheme_ += ascii_lower(in_[i]);
    special_ = find_special(url_.scheme_);
    p_ = colon + 1;

    if (url_.scheme_ == "file") {
      url_.host_.emplace();
      if (slash(at(p_))) {
        ++p_;
        if (slash(at(p_))) {
          ++p_;
          if (!TRY(file_host())) return path_start();
        }
      }
      return path_then_rest();
    }
    if (special_) {
      // Any run of slashes and backslashes may introduce the authority.
      while (slash(at(p_))) ++p_;
      TRY(authority());
      return path_start();
    }
    if (at(p_) == '/') {
      ++p_;
      if (at(p_) == '/') {
        ++p_;
        TRY(authority());
        return path_start();
      }
      return path_then_rest();
    }
    return opaque_path();
  }

 private:
  int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }

  // "/" always ends a component; "\" only in special schemes.
  bool slash(int c) const { return c == '/' || (special_ && c == '\\'); }
  bool ends_authority(int c) const { return c == kEof || slash(c) || c == '?' || c == '#'; }

  Status authority() {
    std::size_t end = p_;
    while (!ends_authority(at(end))) ++end;
    std::string_view authority = in_.substr(p_, end - p_);
    std::size_t at_sign = authority.rfind('@');
    if (at_sign != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at_sign);
      std::size_t colon = userinfo.find(':');
      pct::append_encoded(url_.username_, userinfo.substr(0, colon), pct::kUserinfo);
      if (colon != std::string_view::npos)
        pct::append_encoded(url_.password_, userinfo.substr(colon + 1), pct::kUserinfo);
      authority.remove_prefix(at_sign + 1);
      if (authority.empty()) return fail("invalid URL: missing host");
    }
    // The port follows the first ":" outside brackets.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      char c = authority[i];
      if (c == '[') in_brackets = true;
      if (c == ']') in_brackets = false;
      if (c == ':' && !in_brackets) {
        colon = i;
        break;
      }
    }
    std::string_view host = authority.substr(0, colon);
    if (host.empty() && (special_ || colon != std::string_view::npos)) return fail("invalid URL: missing host");
    auto parsed = url_host::parse(host, special_ == nullptr);
    if (!parsed) return fail("invalid URL: invalid host");
    url_.host_ = std::move(*parsed);
    if (colon != std::string_view::npos) TRY(port(authority.substr(colon + 1)));
    p_ = end;
    return {};
  }

  Status port(std::string_view digits) {
    if (digits.empty()) return {};
    std::uint32_t value = 0;
    for (char c : digits) {
      if (!is_ascii_digit(c)) return fail("invalid URL: invalid port");
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return fail("invalid URL: port out of range");
    }
    if (special_ && special_->default_port == static_cast<int>(value)) return {};
    url_.port_ = static_cast<std::uint16_t>(value);
    return {};
  }

  // After "file://": the host runs to the next slash, "?" or "#". A drive
  // letter in its place ("file://C:/x") is the first path segment instead:
  // then the answer is true and nothing is consumed.
  Result<bool> file_host() {
    std::size_t end = p_;
    while (!ends_authority(at(end))) ++end;
    std::string_view host = in_.substr(p_, end - p_);
    if (is_windows_drive_letter(host)) return true;
    p_ = end;
    if (host.empty()) return false;
    auto parsed = url_host::parse(host, false);
    if (!parsed) return fail("invalid URL: invalid host");
    if (*parsed != "localhost") url_.host_ = std::move(*parsed);
    return false;
  }

  // After the host: a special URL always has a path, "/" at least; another
  // URL has none when the host is followed by nothing, "?" or "#".
  Result<Url> path_start() {
    int c = at(p_);
    if (special_) {
      if (slash(c)) ++p_;
      return path_then_rest();
    }
    if (c == kEof || c == '?' || c == '#') return query_and_fragment();
    if (c == '/') ++p_;
    return path_then_rest();
  }

  // Path state through to the end: segments, then query and fragment.
  Result<Url> path_then_rest() {
    url_.path_.reserve(in_.size() - p_ + 1);
    while (true) {
      std::size_t end = p_;
      int c = at(end);
      while (c != kEof && !slash(c) && c != '?' && c != '#') c = at(++end);
      // Percent-encoding leaves "." and "%2e" alone, so dot segments can be
      // recognised before it.
      std::string_view segment = in_.substr(p_, end - p_);
      bool more = slash(c);
      if (is_double_dot(segment)) {
        shorten_path();
        if (!more) url_.path_ += '/';
      } else if (is_single_dot(segment)) {
        if (!more) url_.path_ += '/';
      } else if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(segment)) {
        url_.path_ += '/';
        url_.path_ += segment[0];
        url_.path_ += ':';
      } else {
        url_.path_ += '/';
        pct::append_encoded(url_.path_, segment, pct::kPath);
      }
      p_ = end;
      if (!more) break;
      ++p_;
    }
    return query_and_fragment();
  }

  // Drops the last segment, except a lone drive letter of a file URL.
  void shorten_path() {
    std::string& path = url_.path_;
    if (path.empty()) return;
    std::size_t last = path.rfind('/');
    if (url_.scheme_ == "file" && last == 0 && path.size() == 3 && is_ascii_alpha(path[1]) && path[2] == ':') return;
    path.resize(last);
  }

  Result<Url> opaque_path() {
    url_.opaque_path_ = true;
    while (true) {
      int c = at(p_);
      if (c == kEof || c == '?' || c == '#') break;
      if (c == ' ' && (at(p_ + 1) == '?' || at(p_ + 1) == '#'))
        url_.path_ += "%20";
      else
        pct::append_byte(url_.path_, static_cast<unsigned char>(c), pct::kC0Control);
      ++p_;
    }
    return query_and_fragment();
  }

  Result<Url> query_and_fragment() {
    if (at(p_) == '?') {
      ++p_;
      std::size_t end = in_.find('#', p_);
      if (end == std::string_view::npos) end = in_.size();
      url_.query_.emplace();
      pct::append_encoded(*url_.query_, in_.substr(p_, end - p_), special_ ? pct::kSpecialQuery : pct::kQuery);
      p_ = end;
    }
    if (at(p_) == '#') {
      ++p_;
      url_.fragment_.emplace();
      pct::append_encoded(*url_.fragment_, in_.substr(p_), pct::kFragment);
    }
    return std::move(url_);
  }

  std::string_view in_;
  std::size_t p_ = 0;
  const SpecialScheme* special_ = nullptr;
  Url url_;
};

Result<Url> parse_url(std::string_view input) {
  std::string storage;
  return UrlParser(clean_input(input, storage)).run();
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::hostname() const { return host_.value_or(""); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::host() const {
  if (!host_) return {};
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::pathname() const { return path_; }

std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : std::string(); }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string(); }

std::string Url::href() const {
  std::string out = scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += *host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[1] == '/') {
    // "web+demo:/.//p": without "/." the path's empty first segment would
    // read back as a host.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string canonical_url_key(std::string_view text) {
  auto url = parse_url(text::trim(text));
  if (!url || url->hostname().empty()) return {};
  std::string key = url->scheme();
  key += "://";
  key += text::ascii_lower(url->hostname());
  if (url->port_number()) {
    key += ':';
    key += url->port();
  }
  std::string path = url->pathname();
  while (!path.empty() && path.back() == '/') path.pop_back();
  key += path;
  return key;
}

}  // namespace tovrin
