#include "rules/receipt.h"

#include <algorithm>

#include "common/text.h"
#include "common/time.h"
#include "rules/match_text.h"

namespace tovrin::rules {
namespace {

constexpr std::string_view kStrongPhrases[] = {
    "application submitted",
    "application successfully submitted",
    "application was successfully submitted",
    "application received",
    "application complete",
    "thanks for applying",
    "thank you for applying",
    "we have received your application",
    "we ve received your application",
    "your application has been submitted",
    // LinkedIn's Easy Apply dialog once the application went out.
    "application sent",
    "your application was sent to",
};

constexpr std::string_view kWeakPhrases[] = {
    "thanks for your interest",
    "thank you for your interest in a career",
    "pleased to receive your application",
};

bool contains_any(std::string_view haystack, std::span<const std::string_view> phrases) {
  return std::ranges::any_of(phrases, [&](std::string_view p) { return haystack.find(p) != std::string_view::npos; });
}

}  // namespace

std::span<const std::string_view> strong_success_phrases() { return kStrongPhrases; }
std::span<const std::string_view> weak_success_phrases() { return kWeakPhrases; }

bool proof_url_has_confirmation_segment(const Url& url) {
  if (url.has_opaque_path()) return false;
  const std::string path = url.pathname();
  // The serialised list path is "/seg/seg/...": each "/" opens a segment.
  std::size_t pos = 0;
  while (pos < path.size() && path[pos] == '/') {
    std::size_t end = path.find('/', pos + 1);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(pos + 1, end - pos - 1) == "confirmation") return true;
    pos = end;
  }
  return false;
}

Status check_application_receipt(const ApplicationReceipt& r) {
  if (text::is_blank(r.target_id) || text::is_blank(r.authority) || text::is_blank(r.received_at))
    return fail("Receipt target, authority and timestamp are required");
  if (!time::parse_rfc3339(text::trim(r.received_at))) return fail("Receipt timestamp must be RFC 3339");
  Result<Url> proof = parse_url(text::trim(r.proof_url));
  if (!proof) return fail("Receipt proof URL is invalid");
  if (proof->scheme() != "https" || !proof->has_host() || proof->hostname().empty())
    return fail("Receipt proof URL must use authoritative HTTPS");

  const std::string confirmation = normalize_match_text(r.success_text);
  if (contains_any(confirmation, kStrongPhrases)) return {};
  if (contains_any(confirmation, kWeakPhrases) && proof_url_has_confirmation_segment(*proof)) return {};
  if (!text::is_blank(r.external_receipt_id)) return {};
  return fail("Receipt requires an employer receipt ID or explicit submission confirmation");
}

}  // namespace tovrin::rules
