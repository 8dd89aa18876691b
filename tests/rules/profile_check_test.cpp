#include "rules/profile_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tovrin::rules {
namespace {

const std::string kFullName = "Full name is required";
const std::string kEmail = "Primary email is invalid";
const std::string kAliases = "At most two valid email aliases are supported";
const std::string kPhone = "Phone is required and must be shorter than 40 characters";
const std::string kRoleResume = "At least one target role and an approved resume are required";
const std::string kSha = "Approved resume fingerprint must be a SHA-256 digest";
const std::string kPolicy = "Unknown personal, legal and conflict facts must require human review";
const std::string kKube = "Kubernetes proficiency must be between 1 and 5";
const std::string kTooMany = "At most 100 verified reusable application answers are supported";
const std::string kAnswer = "Verified application answers require valid question text and an answer";
const std::string kScope = "Verified application answer scope must be global or company";
const std::string kCompany = "Company-scoped application answers require a company";
const std::string kContext = "Verified application answer context is too long";

// "é" is two bytes: n of them make 2n bytes but only n characters.
std::string two_byte(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "\xc3\xa9";
  return s;
}

VerifiedApplicationAnswer good_answer() {
  VerifiedApplicationAnswer a;
  a.question_key = "Are you willing to relocate?";
  a.answer = "Yes";
  a.verified = true;
  return a;
}

CandidateProfile valid_profile() {
  CandidateProfile p;
  p.full_name = "Ada Lovelace";
  p.primary_email = "ada@example.com";
  p.phone = "+44 20 7946 0000";
  p.role_targets = {"Platform Engineer"};
  p.resume_path = "/home/ada/resume.pdf";
  p.verified_application_answers = {good_answer()};
  return p;
}

struct ProfileCheckCase {
  const char* name;
  std::function<void(CandidateProfile&)> change;
  std::string expected;  // "" = accepted
};

TEST(CheckCandidateProfile, RulesAndBoundaries) {
  auto answer = [](std::function<void(VerifiedApplicationAnswer&)> f) {
    return [f](CandidateProfile& p) { f(p.verified_application_answers[0]); };
  };
  const ProfileCheckCase cases[] = {
      {"valid", [](CandidateProfile&) {}, ""},
      {"blank full name", [](CandidateProfile& p) { p.full_name = " \xc2\xa0\t"; }, kFullName},
      {"email without at", [](CandidateProfile& p) { p.primary_email = "ada.example.com"; }, kEmail},
      {"email starting with at", [](CandidateProfile& p) { p.primary_email = "@example.com"; }, kEmail},
      {"email ending with at", [](CandidateProfile& p) { p.primary_email = "ada@ "; }, kEmail},
      {"email trimmed before checks", [](CandidateProfile& p) { p.primary_email = "  ada@example.com\n"; }, ""},
      {"email of 254 bytes", [](CandidateProfile& p) { p.primary_email = "a@" + std::string(252, 'b'); }, ""},
      {"email of 255 bytes", [](CandidateProfile& p) { p.primary_email = "a@" + std::string(253, 'b'); }, kEmail},
      {"two aliases",
       [](CandidateProfile& p) {
         p.email_aliases = {"a@x", "b@y"};
       },
       ""},
      {"three aliases",
       [](CandidateProfile& p) {
         p.email_aliases = {"a@x", "b@y", "c@z"};
       },
       kAliases},
      {"alias starting with at", [](CandidateProfile& p) { p.email_aliases = {"@x"}; }, kAliases},
      {"blank phone", [](CandidateProfile& p) { p.phone = "  "; }, kPhone},
      {"phone of 40 bytes", [](CandidateProfile& p) { p.phone = std::string(40, '1'); }, ""},
      {"phone of 41 bytes", [](CandidateProfile& p) { p.phone = std::string(41, '1'); }, kPhone},
      {"phone of 20 two-byte chars", [](CandidateProfile& p) { p.phone = two_byte(20); }, ""},
      {"phone of 21 two-byte chars", [](CandidateProfile& p) { p.phone = two_byte(21); }, kPhone},
      {"phone spaces count", [](CandidateProfile& p) { p.phone = " " + std::string(40, '1'); }, kPhone},
      {"no role target", [](CandidateProfile& p) { p.role_targets.clear(); }, kRoleResume},
      {"blank role target counts", [](CandidateProfile& p) { p.role_targets = {""}; }, ""},
      {"blank resume path", [](CandidateProfile& p) { p.resume_path = " "; }, kRoleResume},
      {"sha of 64 mixed-case hex",
       [](CandidateProfile& p) { p.approved_resume_sha256 = std::string(32, 'a') + std::string(32, 'F'); }, ""},
      {"sha of 63 hex", [](CandidateProfile& p) { p.approved_resume_sha256 = std::string(63, 'a'); }, kSha},
      {"sha of 65 hex", [](CandidateProfile& p) { p.approved_resume_sha256 = std::string(65, 'a'); }, kSha},
      {"sha with a g", [](CandidateProfile& p) { p.approved_resume_sha256 = std::string(63, 'a') + "g"; }, kSha},
      {"policy in other case", [](CandidateProfile& p) { p.unknown_personal_legal_policy = "Needs_human_never_guess"; },
       kPolicy},
      {"policy empty", [](CandidateProfile& p) { p.unknown_personal_legal_policy = ""; }, kPolicy},
      {"kubernetes 1", [](CandidateProfile& p) { p.kubernetes_proficiency = "1"; }, ""},
      {"kubernetes 5", [](CandidateProfile& p) { p.kubernetes_proficiency = "5"; }, ""},
      {"kubernetes 0", [](CandidateProfile& p) { p.kubernetes_proficiency = "0"; }, kKube},
      {"kubernetes 6", [](CandidateProfile& p) { p.kubernetes_proficiency = "6"; }, kKube},
      {"kubernetes padded", [](CandidateProfile& p) { p.kubernetes_proficiency = " 3"; }, kKube},
      {"100 answers", [](CandidateProfile& p) { p.verified_application_answers.assign(100, good_answer()); }, ""},
      {"101 answers", [](CandidateProfile& p) { p.verified_application_answers.assign(101, good_answer()); }, kTooMany},
      {"answer not verified", answer([](auto& a) { a.verified = false; }), kAnswer},
      {"question blank", answer([](auto& a) { a.question_key = "\xe3\x80\x80"; }), kAnswer},
      {"question of 240 bytes", answer([](auto& a) { a.question_key = two_byte(120); }), ""},
      {"question of 241 bytes", answer([](auto& a) { a.question_key = two_byte(120) + "?"; }), kAnswer},
      {"answer blank", answer([](auto& a) { a.answer = ""; }), kAnswer},
      {"answer of 1000 bytes", answer([](auto& a) { a.answer = std::string(1000, 'y'); }), ""},
      {"answer of 1001 bytes", answer([](auto& a) { a.answer = std::string(1001, 'y'); }), kAnswer},
      {"scope in other case", answer([](auto& a) { a.scope = "Global"; }), kScope},
      {"company scope with company", answer([](auto& a) {
         a.scope = "company";
         a.company = "Acme";
       }),
       ""},
      {"company scope without company", answer([](auto& a) {
         a.scope = "company";
         a.company = " ";
       }),
       kCompany},
      {"company of 160 bytes", answer([](auto& a) { a.company = two_byte(80); }), ""},
      {"company of 161 bytes", answer([](auto& a) { a.company = two_byte(80) + "x"; }), kContext},
      {"notes of 500 bytes", answer([](auto& a) { a.notes = std::string(500, 'n'); }), ""},
      {"notes of 501 bytes", answer([](auto& a) { a.notes = std::string(501, 'n'); }), kContext},
  };
  for (const ProfileCheckCase& c : cases) {
    CandidateProfile p = valid_profile();
    c.change(p);
    Status s = check_candidate_profile(p);
    EXPECT_EQ(s ? std::string() : s.error(), c.expected) << c.name;
  }
}

// With several faults the earliest rule answers; answers are checked one by
// one, all four answer rules for the first before the second.
TEST(CheckCandidateProfile, FirstFailingRuleWins) {
  const ProfileCheckCase cases[] = {
      {"name before email",
       [](CandidateProfile& p) {
         p.full_name = "";
         p.primary_email = "";
       },
       kFullName},
      {"email before aliases",
       [](CandidateProfile& p) {
         p.primary_email = "x";
         p.email_aliases = {"y"};
       },
       kEmail},
      {"aliases before phone",
       [](CandidateProfile& p) {
         p.email_aliases = {"y"};
         p.phone = "";
       },
       kAliases},
      {"phone before roles",
       [](CandidateProfile& p) {
         p.phone = "";
         p.role_targets.clear();
       },
       kPhone},
      {"roles before sha",
       [](CandidateProfile& p) {
         p.resume_path = "";
         p.approved_resume_sha256 = "x";
       },
       kRoleResume},
      {"sha before policy",
       [](CandidateProfile& p) {
         p.approved_resume_sha256 = "x";
         p.unknown_personal_legal_policy = "";
       },
       kSha},
      {"policy before kubernetes",
       [](CandidateProfile& p) {
         p.unknown_personal_legal_policy = "";
         p.kubernetes_proficiency = "9";
       },
       kPolicy},
      {"kubernetes before count",
       [](CandidateProfile& p) {
         p.kubernetes_proficiency = "9";
         p.verified_application_answers.assign(101, {});
       },
       kKube},
      {"count before answer content", [](CandidateProfile& p) { p.verified_application_answers.assign(101, {}); },
       kTooMany},
      {"answer text before scope",
       [](CandidateProfile& p) {
         auto& a = p.verified_application_answers[0];
         a.answer = "";
         a.scope = "x";
       },
       kAnswer},
      {"scope before context",
       [](CandidateProfile& p) {
         auto& a = p.verified_application_answers[0];
         a.scope = "x";
         a.notes = std::string(501, 'n');
       },
       kScope},
      {"company before context",
       [](CandidateProfile& p) {
         auto& a = p.verified_application_answers[0];
         a.scope = "company";
         a.notes = std::string(501, 'n');
       },
       kCompany},
      {"first answer's context before second answer's text",
       [](CandidateProfile& p) {
         p.verified_application_answers[0].notes = std::string(501, 'n');
         p.verified_application_answers.push_back(VerifiedApplicationAnswer{});
       },
       kContext},
  };
  for (const ProfileCheckCase& c : cases) {
    CandidateProfile p = valid_profile();
    c.change(p);
    Status s = check_candidate_profile(p);
    EXPECT_EQ(s ? std::string() : s.error(), c.expected) << c.name;
  }
}

TEST(CheckCandidateProfile, DefaultsOfAnEmptyProfile) {
  CandidateProfile p;
  EXPECT_EQ(p.unknown_personal_legal_policy, "needs_human_never_guess");
  EXPECT_EQ(VerifiedApplicationAnswer{}.scope, "global");
  EXPECT_EQ(check_candidate_profile(p).error(), kFullName);
}

}  // namespace
}  // namespace tovrin::rules
