#include "rules/profile_check.h"

#include <algorithm>

#include "common/crypto.h"
#include "common/text.h"

namespace tovrin::rules {
namespace {

constexpr std::size_t kMaxEmailBytes = 254;
constexpr std::size_t kMaxEmailAliases = 2;
constexpr std::size_t kMaxPhoneBytes = 40;
constexpr std::size_t kMaxVerifiedAnswers = 100;
constexpr std::size_t kMaxQuestionBytes = 240;
constexpr std::size_t kMaxAnswerBytes = 1000;
constexpr std::size_t kMaxAnswerCompanyBytes = 160;
constexpr std::size_t kMaxAnswerNotesBytes = 500;

Status check_answer(const VerifiedApplicationAnswer& a) {
  if (!a.verified || text::is_blank(a.question_key) || a.question_key.size() > kMaxQuestionBytes ||
      text::is_blank(a.answer) || a.answer.size() > kMaxAnswerBytes)
    return fail("Verified application answers require valid question text and an answer");
  if (a.scope != "global" && a.scope != "company")
    return fail("Verified application answer scope must be global or company");
  if (a.scope == "company" && text::is_blank(a.company))
    return fail("Company-scoped application answers require a company");
  if (a.company.size() > kMaxAnswerCompanyBytes || a.notes.size() > kMaxAnswerNotesBytes)
    return fail("Verified application answer context is too long");
  return {};
}

}  // namespace

bool is_valid_email_address(std::string_view text) {
  std::string_view t = text::trim(text);
  return t.size() <= kMaxEmailBytes && t.find('@') != std::string_view::npos && t.front() != '@' && t.back() != '@';
}

Status check_candidate_profile(const CandidateProfile& p) {
  if (text::is_blank(p.full_name)) return fail("Full name is required");
  if (!is_valid_email_address(p.primary_email)) return fail("Primary email is invalid");
  if (p.email_aliases.size() > kMaxEmailAliases || !std::ranges::all_of(p.email_aliases, is_valid_email_address))
    return fail("At most two valid email aliases are supported");
  if (text::is_blank(p.phone) || p.phone.size() > kMaxPhoneBytes)
    return fail("Phone is required and must be shorter than " + std::to_string(kMaxPhoneBytes) + " characters");
  if (p.role_targets.empty() || text::is_blank(p.resume_path))
    return fail("At least one target role and an approved resume are required");
  if (!p.approved_resume_sha256.empty() && !crypto::is_sha256_hex(p.approved_resume_sha256))
    return fail("Approved resume fingerprint must be a SHA-256 digest");
  if (p.unknown_personal_legal_policy != kNeedsHumanNeverGuess)
    return fail("Unknown personal, legal and conflict facts must require human review");
  const std::string& k = p.kubernetes_proficiency;
  if (!k.empty() && !(k.size() == 1 && k[0] >= '1' && k[0] <= '5'))
    return fail("Kubernetes proficiency must be between 1 and 5");
  if (p.verified_application_answers.size() > kMaxVerifiedAnswers)
    return fail(
        "At most " + std::to_string(kMaxVerifiedAnswers) + " verified reusable application answers are supported"
    );
  for (const VerifiedApplicationAnswer& answer : p.verified_application_answers) TRY(check_answer(answer));
  return {};
}

}  // namespace tovrin::rules
