#pragma once
// The application receipt: the only proof that an employer accepted an
// application. A receipt counts only with an employer receipt id or a success
// text that explicitly confirms the submission.

#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/url.h"

namespace tovrin::rules {

struct ApplicationReceipt {
  std::string id;
  std::string target_id;            // targetId
  std::string authority;            // "greenhouse", "lever", "linkedin", "generic_hosted", ...
  std::string external_receipt_id;  // externalReceiptId
  std::string proof_url;            // proofUrl
  std::string success_text;         // successText
  std::string received_at;          // receivedAt, RFC 3339

  friend bool operator==(const ApplicationReceipt&, const ApplicationReceipt&) = default;
};

// Phrases in the form of normalize_match_text, in the order tested. A strong
// phrase proves a submission by itself; a weak one only on a confirmation page.
std::span<const std::string_view> strong_success_phrases();
std::span<const std::string_view> weak_success_phrases();

// True when one path segment of `url` is exactly "confirmation" (case-sensitive).
bool proof_url_has_confirmation_segment(const Url& url);

// First failure wins: required members, timestamp, proof URL, HTTPS proof URL,
// then the confirmation evidence.
Status check_application_receipt(const ApplicationReceipt& receipt);

}  // namespace tovrin::rules
