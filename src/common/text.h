#pragma once
// Text helpers. All text is UTF-8; limits count bytes unless a rule says
// characters. Unicode rules come from ICU with the root locale, never from the
// process locale.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovrin::text {

bool is_valid_utf8(std::string_view bytes);

// Checks UTF-8 and a byte limit before outside text is used. `what` names the
// text in the message ("{what} is not valid UTF-8", "{what} exceeds {max} bytes").
Status check_outside_text(std::string_view bytes, std::size_t max_bytes, std::string_view what);

// Removes every character with the Unicode White_Space property at both ends
// (U+00A0, U+0085, U+2028, U+3000, ...; U+FEFF is not White_Space).
// Invalid UTF-8 at the ends is left in place.
std::string_view trim(std::string_view text);
std::string trim_copy(std::string_view text);
bool is_blank(std::string_view text);

// Splits at Unicode white space and rejoins the words with single spaces
// (nothing at either end).
std::string collapse_white_space(std::string_view text);

// Full Unicode lower-casing with the root locale (U+0130 becomes "i̇",
// U+212A becomes "k"). Invalid UTF-8 is returned unchanged.
std::string to_lower(std::string_view text);

// Full Unicode case folding (default folding, not the Turkic one): "ß" and
// "ẞ" become "ss", "ﬁ" "fi", final "ς" "σ". For comparing texts without
// regard to case. Invalid UTF-8 is returned unchanged.
std::string fold_case(std::string_view text);

// Lower-cases A-Z only.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Number of code points (invalid bytes count one each).
std::size_t code_point_count(std::string_view text);

// The longest prefix of at most `max_code_points` code points; never splits a
// UTF-8 sequence.
std::string_view take_code_points(std::string_view text, std::size_t max_code_points);

// The longest prefix of at most `max_bytes` bytes that ends on a character
// boundary.
std::string_view take_bytes(std::string_view text, std::size_t max_bytes);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The text in double quotes as a program's debug output shows it, for
// messages that quote a text: quotes and backslashes escaped, "\n", "\r",
// "\t", "\0", and other control characters as "\u{1b}". Other bytes pass
// as they are.
std::string debug_quote(std::string_view text);

}  // namespace tovrin::text
