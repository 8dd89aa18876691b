#pragma once
// The phrase-matching normal form. Every phrase and duplicate comparison of
// the application pipeline (receipts, qualification, de-duplication, claims,
// commits, frozen imports) compares texts in this form, and the page builds
// the same form for its duplicate keys, so the two must never drift apart.

#include <string>
#include <string_view>

namespace tovrin::rules {

// Full Unicode lower-casing (root locale), every character that is not an
// ASCII letter or digit replaced by a space, then the words joined by single
// spaces. "We've received your Application!" gives
// "we ve received your application"; a text without letters or digits gives
// "". Never fails.
std::string normalize_match_text(std::string_view text);

}  // namespace tovrin::rules
