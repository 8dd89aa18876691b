#include "sidecars/tovrin/sync/pattern.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace tovrin::sidecar::sync {

struct Pattern::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

Pattern::Pattern(std::string_view source, bool case_insensitive) : compiled_(std::make_unique<Compiled>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  compiled_->pattern.reset(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(source.data(), static_cast<int32_t>(source.size()))),
      case_insensitive ? UREGEX_CASE_INSENSITIVE : 0, where, status
  ));
  if (U_FAILURE(status) || !compiled_->pattern) {
    throw std::logic_error("bad pattern at offset " + std::to_string(where.offset) + ": " + std::string(source));
  }
}

Pattern::~Pattern() = default;

namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

bool Pattern::search(std::string_view text) const {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = unicode(text);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

std::optional<std::string> Pattern::full_match(std::string_view text, int group) const {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = unicode(text);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher->matches(status) || U_FAILURE(status)) return std::nullopt;
  auto captured = matcher->group(group, status);
  if (U_FAILURE(status)) return std::nullopt;
  return to_utf8(captured);
}

std::optional<std::string> Pattern::last_match(std::string_view text, int group) const {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = unicode(text);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return std::nullopt;
  std::optional<std::string> last;
  while (matcher->find(status) && U_SUCCESS(status)) {
    auto captured = matcher->group(group, status);
    if (U_FAILURE(status)) return last;
    last = to_utf8(captured);
  }
  return last;
}

}  // namespace tovrin::sidecar::sync
