#include "records/record_validation.h"

#include <algorithm>
#include <string>

#include "common/text.h"
#include "common/time.h"
#include "common/url.h"
#include "records/candidate_profile.h"
#include "records/record_kinds.h"
#include "rules/profile_check.h"
#include "rules/receipt.h"
#include "rules/target_state.h"

namespace tovrin::records {
namespace {

std::string normalize_assessment_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '-' || c == '_') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  return out;
}

bool is_restricted_key(std::string_view key) {
  return std::ranges::find(kRestrictedAssessmentKeys, normalize_assessment_key(key)) != kRestrictedAssessmentKeys.end();
}

Status check_limits(const WorkspaceRecordInput& in) {
  if (text::is_blank(in.title) || in.title.size() > kMaxTitleBytes)
    return fail("title must contain 1\u2013" + std::to_string(kMaxTitleBytes) + " characters");
  // The refusal names the field and its limit, so the user knows what to shorten.
  const auto too_long = [](std::string_view field, std::size_t limit) {
    return fail(
        "record field exceeds its limit: " + std::string(field) + " holds at most " + std::to_string(limit) + " bytes"
    );
  };
  if (in.subtitle.size() > kMaxSubtitleBytes) return too_long("subtitle", kMaxSubtitleBytes);
  if (in.reference.size() > kMaxReferenceBytes) return too_long("reference", kMaxReferenceBytes);
  if (in.notes.size() > kMaxNotesBytes) return too_long("notes", kMaxNotesBytes);
  if (in.tags.size() > kMaxTags)
    return fail("record field exceeds its limit: tags holds at most " + std::to_string(kMaxTags) + " tags");
  if (in.due_at && !time::parse_rfc3339(*in.due_at)) return fail("due date must be RFC 3339");
  return {};
}

Status check_assessment(const WorkspaceRecordInput& in) {
  if (has_restricted_assessment_key(in.metadata))
    return fail(
        "Assessment records cannot store questions, answers, code, screenshots, keystrokes or authentication "
        "tokens"
    );
  // Only a reference that plainly is a web link is held to the link rules;
  // free text (a practice plan's name) stays free.
  const std::string_view ref = in.reference;
  if (!ref.starts_with("http://") && !ref.starts_with("https://")) return {};
  Result<Url> url = parse_url(ref);
  if (!url) return fail("assessment reference must be a valid HTTPS URL");
  if (url->scheme() != "https" || url->query() || url->fragment())
    return fail("Assessment references must use HTTPS and exclude query strings and fragments");
  return {};
}

Status check_automation(const WorkspaceRecordInput& in) {
  const std::string type = json::string_or_empty(in.metadata, "automationType");
  if (std::ranges::find(kAutomationTypes, type) == kAutomationTypes.end())
    return fail("Only Tovrin's fixed application, assessment and interview automations are supported");
  return {};
}

Status check_receipt(const WorkspaceRecordInput& in) {
  if (in.status != rules::target_state::receipt_verified) return fail("Application receipts must be receipt_verified");
  const nlohmann::json& m = in.metadata;
  rules::ApplicationReceipt receipt{
      .id = in.id.value_or(std::string()),
      .target_id = json::string_or_empty(m, "targetId"),
      .authority = json::string_or_empty(m, "authority"),
      .external_receipt_id = json::string_or_empty(m, "externalReceiptId"),
      .proof_url = in.reference,
      .success_text = json::string_or_empty(m, "successText"),
      .received_at = json::string_or_empty(m, "receivedAt"),
  };
  // A proofUrl member that is a string, even an empty one, is the proof URL;
  // the reference stands in only when there is none.
  if (m.is_object()) {
    auto it = m.find("proofUrl");
    if (it != m.end() && it->is_string()) receipt.proof_url = it->get<std::string>();
  }
  if (canonical_url_key(receipt.proof_url) != canonical_url_key(in.reference))
    return fail("Receipt proof URL must match the immutable record reference");
  return rules::check_application_receipt(receipt);
}

Status check_profile(const WorkspaceRecordInput& in) {
  Result<rules::CandidateProfile> profile = candidate_profile_from_json_value(in.metadata);
  if (!profile) return fail("candidate profile is incomplete: " + profile.error());
  return rules::check_candidate_profile(*profile);
}

}  // namespace

bool has_restricted_assessment_key(const nlohmann::json& value) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (is_restricted_key(key) || has_restricted_assessment_key(member)) return true;
    }
    return false;
  }
  if (value.is_array())
    return std::ranges::any_of(value, [](const nlohmann::json& e) { return has_restricted_assessment_key(e); });
  return false;
}

Status validate_workspace_record(const WorkspaceRecordInput& input) {
  TRY(check_record_kind(input.kind));
  TRY(check_limits(input));
  if (input.kind == record_kind::assessment) return check_assessment(input);
  if (input.kind == record_kind::automation) return check_automation(input);
  if (input.kind == record_kind::application_receipt) return check_receipt(input);
  if (input.kind == record_kind::candidate_profile) return check_profile(input);
  return {};
}

}  // namespace tovrin::records
