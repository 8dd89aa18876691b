#include "sidecars/tovrin/application_engine/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/text.h"

namespace tovrin::sidecar::application_engine {
namespace {

struct NamedReference {
  std::string_view name;
  std::string_view replacement;
};

constexpr NamedReference kNamedReferences[] = {
#include "sidecars/tovrin/application_engine/html_entities.inc"
};

constexpr std::size_t kLongestName = [] {
  std::size_t longest = 0;
  for (const auto& entry : kNamedReferences) longest = std::max(longest, entry.name.size());
  return longest;
}();

// The standard reads numeric references to 0x80..0x9F as windows-1252; the
// five numbers that code page leaves unassigned stay as they are (0).
constexpr std::array<char32_t, 32> kWindows1252 = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                   0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

const NamedReference* find_named(std::string_view name) {
  auto it = std::lower_bound(
      std::begin(kNamedReferences), std::end(kNamedReferences), name,
      [](const NamedReference& entry, std::string_view key) { return entry.name < key; }
  );
  if (it == std::end(kNamedReferences) || it->name != name) return nullptr;
  return it;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void append_code_point(std::string& out, char32_t c) {
  char buffer[4];
  int32_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
  out.append(buffer, static_cast<std::size_t>(length));
}

// Reads a numeric reference after "&#" at `at`; answers the bytes consumed
// after "&", or 0 when no digit follows (then it is no reference).
std::size_t decode_numeric(std::string_view text, std::size_t at, std::string& out) {
  std::size_t i = at;
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  const std::size_t digits_start = i;
  char32_t value = 0;
  constexpr char32_t kPastUnicode = 0x110000;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0) break;
    value = std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(digit), kPastUnicode);
  }
  if (i == digits_start) return 0;
  if (i < text.size() && text[i] == ';') ++i;
  if (value == 0 || value >= kPastUnicode || (value >= 0xD800 && value <= 0xDFFF)) {
    value = 0xFFFD;
  } else if (value >= 0x80 && value <= 0x9F && kWindows1252[value - 0x80] != 0) {
    value = kWindows1252[value - 0x80];
  }
  append_code_point(out, value);
  return i - (at - 1);
}

// Reads a named reference at `at` (just after "&"): the longest name of the
// table that the text starts with. Answers the bytes consumed, or 0.
std::size_t decode_named(std::string_view text, std::size_t at, std::string& out) {
  std::size_t end = at;
  while (end < text.size() && end - at < kLongestName && is_ascii_alnum(text[end])) ++end;
  if (end < text.size() && end - at < kLongestName && text[end] == ';') ++end;
  for (std::size_t length = end - at; length > 0; --length) {
    if (const NamedReference* found = find_named(text.substr(at, length))) {
      out.append(found->replacement);
      return length;
    }
  }
  return 0;
}

std::string replace_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('<', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    out.push_back(' ');
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

// Whether HTML's tokenizer starts markup at this "<": before an ASCII letter
// (a start tag), "/" (an end tag), "!" (a comment or declaration) or "?".
bool opens_markup(std::string_view text, std::size_t open) {
  if (open + 1 >= text.size()) return false;
  const char next = text[open + 1];
  return (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '/' || next == '!' || next == '?';
}

// Text laid out in lines as a page shows it: white space inside a line
// collapses to one blank, a block element's edge ends the line (once, however
// many edges meet), a line break ends it even when it is empty, and a run of
// empty lines shows as one. ASCII white space alone never makes a line, as in
// HTML; other white space (a no-break space) does, so a paragraph of just
// "&nbsp;" is the empty line a board shows between paragraphs.
class Lines {
 public:
  // `breaks`: whether line feeds of the text end lines (plain text) or are
  // white space like any other (HTML).
  void add(std::string_view text, bool breaks) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
      const std::int32_t start = i;
      UChar32 c = 0;
      U8_NEXT(text.data(), i, length, c);
      if (breaks && is_line_end(c)) {
        if (c == '\r' && i < length && text[static_cast<std::size_t>(i)] == '\n') ++i;
        line_break();
      } else if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
        if (c > ' ') started_ = true;
        pending_blank_ = !line_.empty();
      } else {
        if (pending_blank_) line_.push_back(' ');
        pending_blank_ = false;
        started_ = true;
        line_.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      }
    }
  }
  void block_edge() {
    if (started_) line_break();
  }
  void line_break() {
    lines_.push_back(std::move(line_));
    line_.clear();
    started_ = false;
    pending_blank_ = false;
  }
  std::string finish() {
    block_edge();
    std::string out;
    bool gap = false;
    for (const std::string& line : lines_) {
      if (line.empty()) {
        gap = !out.empty();
        continue;
      }
      if (!out.empty()) out += gap ? "\n\n" : "\n";
      gap = false;
      out += line;
    }
    return out;
  }

 private:
  static bool is_line_end(UChar32 c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

  std::vector<std::string> lines_;
  std::string line_;
  bool started_ = false;
  bool pending_blank_ = false;
};

// The elements a page lays out as blocks of their own: their tags end a line.
// Every other tag (span, strong, a, unknown ones) stands inside the text and
// leaves nothing, so "scratch</strong>!" reads "scratch!".
constexpr std::string_view kBlockElements[] = {"article", "blockquote", "div",    "footer", "h1", "h2", "h3", "h4",
                                               "h5",      "h6",         "header", "hr",     "li", "ol", "p",  "pre",
                                               "section", "table",      "td",     "th",     "tr", "ul"};

// The element name of the tag at `open` ("<", an optional "/", letters and
// digits), lower-cased; empty for comments and declarations.
std::string tag_name(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  if (at < text.size() && text[at] == '/') ++at;
  std::size_t end = at;
  while (end < text.size() && is_ascii_alnum(text[end])) ++end;
  return text::ascii_lower(text.substr(at, end - at));
}

// Lays out an HTML fragment: its text runs with their references decoded,
// and the line ends its tags make.
std::string markup_lines(std::string_view text) {
  Lines lines;
  const auto add_text = [&](std::string_view run) { lines.add(decode_html_references(run), false); };
  std::size_t at = 0;
  for (std::size_t open = text.find('<'); open != std::string_view::npos; open = text.find('<', open + 1)) {
    if (open < at || !opens_markup(text, open)) continue;
    const bool comment = text.substr(open, 4) == "<!--";
    const std::size_t close = comment ? text.find("-->", open + 4) : text.find('>', open + 1);
    add_text(text.substr(at, open - at));
    if (close == std::string_view::npos) return lines.finish();
    const std::string name = comment ? std::string() : tag_name(text, open);
    if (name == "br") {
      lines.line_break();
    } else if (std::find(std::begin(kBlockElements), std::end(kBlockElements), name) != std::end(kBlockElements)) {
      lines.block_edge();
    }
    at = close + (comment ? 3 : 1);
  }
  add_text(text.substr(at));
  return lines.finish();
}

// A word character as regular expressions of Unicode text count it:
// letters, numbers and "_".
bool is_word_character(UChar32 c) {
  if (c == '_') return true;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

// Whether `text` begins with the word `word`: what follows is the end or a
// character that is no part of a word (",", ".", ":", ";", "-", a blank, ...).
bool starts_with_word(std::string_view text, std::string_view word) {
  return text.starts_with(word) && !word_character_at(text, word.size());
}

bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
  });
}

// Declining is read in underscore words, so that "Decline To Self Identify",
// "decline to self-identify" and "Decline to self identify" are one choice.
constexpr std::string_view kDeclineAnswers[] = {"decline_to_self_identify", "prefer_not_to_say", "decline"};
constexpr std::string_view kDecliningChoices[] = {
    "decline_to_self_identify", "prefer_not_to", "choose_not_to",         "wish_not_to",
    "do_not_wish_to",           "don_t_wish_to", "do_not_want_to_answer", "decline_to_answer"};
// An affirmative choice of a consent: "Yes", "I agree", "I acknowledge", ...
constexpr std::string_view kAffirmativeStarts[] = {"yes",           "i agree",     "i accept",  "i consent",
                                                   "i acknowledge", "i have read", "agree",     "accept",
                                                   "acknowledge",   "confirm",     "i confirm", "i understand"};
constexpr std::string_view kNegations[] = {"not", "don't", "do not", "decline", "disagree", "no "};
constexpr std::string_view kNotForNo[] = {"prefer not", "decline", "choose not", "wish not"};
constexpr std::string_view kPlainNoChoices[] = {
    "i am not a protected veteran", "i am not a veteran", "i do not have a disability",
    "i don't have a disability",    "not disabled",       "none of the above"};

}  // namespace

bool word_character_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  int32_t i = static_cast<int32_t>(at);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  return c >= 0 && is_word_character(c);
}

bool word_character_before(std::string_view text, std::size_t at) {
  if (at == 0 || at > text.size()) return false;
  int32_t i = static_cast<int32_t>(at);
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  return c >= 0 && is_word_character(c);
}

std::string decode_html_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(at, amp - at));
    std::size_t used = 0;
    if (amp + 1 < text.size() && text[amp + 1] == '#')
      used = decode_numeric(text, amp + 2, out);
    else
      used = decode_named(text, amp + 1, out);
    if (used == 0) {
      out.push_back('&');
      at = amp + 1;
    } else {
      at = amp + 1 + used;
    }
  }
  out.append(text.substr(at));
  return out;
}

std::string clean_text(std::string_view text) {
  return text::collapse_white_space(decode_html_references(replace_tags(text)));
}

std::string clean_escaped_html(std::string_view text) { return markup_lines(decode_html_references(text)); }

std::string clean_html(std::string_view text) { return markup_lines(text); }

std::string clean_plain_lines(std::string_view text) {
  Lines lines;
  lines.add(decode_html_references(text), true);
  return lines.finish();
}

std::string clean_plain_text(std::string_view text) { return text::collapse_white_space(decode_html_references(text)); }

std::string underscore_words(std::string_view text) {
  const std::string folded = text::fold_case(text);
  std::string out;
  out.reserve(folded.size());
  bool gap = false;
  for (char c : folded) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !out.empty()) out.push_back('_');
      gap = false;
      out.push_back(c);
    } else {
      gap = true;
    }
  }
  return out;
}

std::string normalized_question(std::string_view text) { return underscore_words(clean_text(text)); }

std::string folded_clean_text(std::string_view text) { return text::fold_case(clean_text(text)); }

bool has_underscore_words(std::string_view text, std::string_view needle) {
  if (needle.empty()) return false;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    if ((at == 0 || text[at - 1] == '_') && (end == text.size() || text[end] == '_')) return true;
  }
  return false;
}

bool choice_matches(std::string_view answer, std::string_view choice) {
  const std::string a = folded_clean_text(answer);
  const std::string c = folded_clean_text(choice);
  if (a.empty() || c.empty()) return false;
  if (a == c) return true;
  if (std::find(std::begin(kDeclineAnswers), std::end(kDeclineAnswers), underscore_words(a)) !=
      std::end(kDeclineAnswers))
    return contains_any(underscore_words(c), kDecliningChoices);
  if (a == "yes") return starts_with_word(c, "yes");
  if (a == "no") {
    if (contains_any(c, kNotForNo)) return false;
    return starts_with_word(c, "no") || contains_any(c, kPlainNoChoices);
  }
  return false;
}

bool affirmative_choice(std::string_view choice) {
  const std::string c = folded_clean_text(choice);
  if (c.empty()) return false;
  const bool starts =
      std::any_of(std::begin(kAffirmativeStarts), std::end(kAffirmativeStarts), [&](std::string_view start) {
        return starts_with_word(c, start);
      });
  if (!starts) return false;
  return !std::any_of(std::begin(kNegations), std::end(kNegations), [&](std::string_view negation) {
    return has_underscore_words(underscore_words(c), underscore_words(negation));
  });
}

bool option_matches(std::string_view answer, std::string_view option) {
  if (choice_matches(answer, option)) return true;
  const std::string a = folded_clean_text(answer);
  return (a == "true" || a == "yes") && affirmative_choice(option);
}

}  // namespace tovrin::sidecar::application_engine
