#pragma once
// Every message text of the JSON layer, in one place. Decoders of command
// arguments, stored documents, sidecar answers and page payloads all report
// with these texts, byte for byte; nothing else in the tree spells them.
//
// Reader (syntax) messages are constants. A reader message about text, and
// every decoder message about text, ends with the position suffix
// " at line {L} column {C}" (with_position). Positions: lines count from 1;
// the column counts the bytes consumed on the current line when reading
// stopped (a line feed starts a new line at column 0). Where reading stops:
//   syntax fault            just after the byte that shows it
//   end of input            the end ("EOF while parsing a value at line 1 column 0" for "")
//   wrong or out-of-range   just after a scalar value; just before an array or
//   value                   object (it is described, not entered)
//   missing field, invalid  just after the closing "}" or "]" (a too-long
//   length                  array of a type of exact length is read to its end)
//   duplicate field         just after the repeated key's ":"
//   too many elements       just after the first byte of the extra element

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tovrin::json::msg {

// --- Reader: malformed text ------------------------------------------------
inline constexpr std::string_view kEofWhileParsingValue = "EOF while parsing a value";
inline constexpr std::string_view kEofWhileParsingList = "EOF while parsing a list";
inline constexpr std::string_view kEofWhileParsingObject = "EOF while parsing an object";
inline constexpr std::string_view kEofWhileParsingString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedIdent = "expected ident";  // "nul", "tru", "fals"
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kKeyMustBeAString = "key must be a string";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kInvalidNumber = "invalid number";          // "01", "1.", "-x", "1e+"
inline constexpr std::string_view kNumberOutOfRange = "number out of range";  // 1e400
inline constexpr std::string_view kInvalidEscape = "invalid escape";          // "\q", "\u12G4"
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
// A high surrogate escape not followed by "\u".
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
// A high surrogate escape followed by a "\u" escape that is not a low
// surrogate, and a low surrogate escape with no high surrogate before it.
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
// Bytes inside a string that are not UTF-8 (outside strings such bytes are
// syntax faults like any other: a leading BOM is "expected value").
inline constexpr std::string_view kInvalidUnicodeCodePoint = "invalid unicode code point";
// Arrays and objects nested deeper than kMaxDepth.
inline constexpr std::string_view kRecursionLimitExceeded = "recursion limit exceeded";

inline constexpr std::size_t kMaxDepth = 128;

// "{message} at line {line} column {column}"
std::string with_position(std::string_view message, std::size_t line, std::size_t column);

// --- Decoders -------------------------------------------------------------
// "missing field `{key}`"
std::string missing_field(std::string_view key);
// "duplicate field `{key}`" (text documents only)
std::string duplicate_field(std::string_view key);
// "invalid type: {description}, expected {expected}"
std::string invalid_type(std::string_view description, std::string_view expected);
// "invalid value: {description}, expected {expected}"
std::string invalid_value(std::string_view description, std::string_view expected);
// "invalid length {length}, expected {expected}"
std::string invalid_length(std::size_t length, std::string_view expected);
// "invalid length {length}, expected fewer elements in array"
std::string too_many_elements(std::size_t length);
// "unknown variant `{name}`, expected one of `a`, `b`, `c`"
// (one variant: "expected `a`"; two: "expected `a` or `b`";
//  none: "unknown variant `{name}`, there are no variants")
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// "invalid value: map, expected map with a single key"
inline constexpr std::string_view kMapWithSingleKey = "invalid value: map, expected map with a single key";

// Expectations used by the built-in kinds.
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kExpectUnit = "unit";
inline constexpr std::string_view kExpectStringOrMap = "string or map";

// "struct {name}" and "struct {name} with {n} elements" (" element" for one).
std::string struct_expectation(std::string_view name);
std::string positional_expectation(std::string_view name, std::size_t field_count);

// --- Command arguments ----------------------------------------------------
// "command {command} missing required key {key}"
std::string missing_required_key(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload(std::string_view command, std::string_view key);
// "invalid args `{key}` for command `{command}`: {cause}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);

}  // namespace tovrin::json::msg
