#pragma once
// The application/x-www-form-urlencoded reading of a URL query, as links
// carry their parameters.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrin {

// Splits at "&" (empty pieces dropped), each piece into name and value at its
// first "=" (no "=": an empty value), then decodes both: "+" is a space and
// "%XY" with two hexadecimal digits is that byte; any other "%" stays as it
// is. A leading "?" is not expected. Never fails; the result may not be UTF-8.
std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query);

// Every byte but the unreserved ones (letters, digits, "-", "_", ".", "~") as
// "%XY": a text that can be neither read as a separator of a path or query
// nor end its part early.
std::string percent_encode_component(std::string_view text);

}  // namespace tovrin
