#pragma once
// Reading UUIDs given by the user or the page. Four spellings are accepted,
// hexadecimal digits in either case: hyphenated
// ("67e55044-10b1-426f-9247-bb680e5fe0c8"), simple (the 32 digits alone),
// braced ("{" hyphenated "}") and URN ("urn:uuid:" hyphenated). A valid
// spelling is kept as given by callers: two spellings of one UUID are two
// different texts to everything that compares them.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovrin::uuid {

using Bytes = std::array<std::uint8_t, 16>;

// The sixteen bytes, or none when the text is none of the four forms.
std::optional<Bytes> parse(std::string_view text);

inline bool is_uuid(std::string_view text) { return parse(text).has_value(); }

}  // namespace tovrin::uuid
