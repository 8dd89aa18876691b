#include "rules/match_text.h"

#include "common/text.h"

namespace tovrin::rules {
namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string normalize_match_text(std::string_view text) {
  // Lower-casing first matters: a few non-ASCII letters lower-case to ASCII
  // ones (KELVIN SIGN gives "k", LATIN CAPITAL I WITH DOT gives "i" plus a
  // combining dot). After it, every byte that is not ASCII alphanumeric
  // (including each byte of a multi-byte character) separates words. Bytes
  // that are not UTF-8 become U+FFFD first, so they separate words too and do
  // not stop the rest of the text from being lower-cased.
  const std::string lowered =
      text::is_valid_utf8(text) ? text::to_lower(text) : text::to_lower(text::to_valid_utf8(text));
  std::string out;
  out.reserve(lowered.size());
  bool pending_space = false;
  for (char c : lowered) {
    if (!is_ascii_alnum(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

}  // namespace tovrin::rules
