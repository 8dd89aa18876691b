#include "records/record_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/json/reader.h"
#include "records/record_kinds.h"

namespace tovrin::records {
namespace {

const std::string kKind = "unsupported workspace record kind";
const std::string kTitle = "title must contain 1\u2013160 characters";
const std::string kLimit = "record field exceeds its limit";
const std::string kSubtitleLimit = kLimit + ": subtitle holds at most 240 bytes";
const std::string kReferenceLimit = kLimit + ": reference holds at most 1000 bytes";
const std::string kNotesLimit = kLimit + ": notes holds at most 20000 bytes";
const std::string kTagsLimit = kLimit + ": tags holds at most 30 tags";
const std::string kDue = "due date must be RFC 3339";
const std::string kRestricted =
    "Assessment records cannot store questions, answers, code, screenshots, keystrokes or authentication tokens";
const std::string kAssessmentUrl = "assessment reference must be a valid HTTPS URL";
const std::string kAssessmentHttps = "Assessment references must use HTTPS and exclude query strings and fragments";
const std::string kAutomation = "Only Tovrin's fixed application, assessment and interview automations are supported";
const std::string kReceiptStatus = "Application receipts must be receipt_verified";
const std::string kReceiptProof = "Receipt proof URL must match the immutable record reference";
const std::string kReceiptEvidence = "Receipt requires an employer receipt ID or explicit submission confirmation";

json::Value parse(std::string_view text) {
  Result<json::Value> v = json::parse(text);
  EXPECT_TRUE(v) << text << ": " << v.error();
  return v.value_or(json::Value());
}

std::string two_byte(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "\xc3\xa9";
  return s;
}

const char* kProfile = R"({
  "fullName": "Ada Lovelace", "primaryEmail": "ada@example.com", "phone": "+44 20 7946 0000",
  "currentEmployer": "", "currentLocation": "", "totalYears": "", "currentCompensation": "",
  "expectedCompensation": "", "noticePeriod": "", "earliestJoining": "", "foreignOnsitePolicy": "",
  "acceptableTimeOverlap": "", "resumePath": "/home/ada/resume.pdf", "coverLetterPath": "",
  "portfolioUrl": "", "linkedinUrl": "", "githubUrl": "", "roleTargets": ["Platform Engineer"],
  "maxReviewedBatchSize": 25, "demographicFallbackPolicy": "decline"})";

// A record of `kind` that passes every rule.
WorkspaceRecordInput valid(std::string kind) {
  WorkspaceRecordInput in;
  in.kind = std::move(kind);
  in.title = "Title";
  in.status = "active";
  in.metadata = json::Value::object();
  if (in.kind == "automation") in.metadata = parse(R"({"automationType":"connectorSync"})");
  if (in.kind == "application_receipt") {
    in.status = "receipt_verified";
    in.reference = "https://boards.example/acme/confirmation";
    in.metadata = parse(R"({"targetId":"target-1","authority":"greenhouse","successText":"Application submitted",
                            "receivedAt":"2026-03-01T09:30:00Z"})");
  }
  if (in.kind == "candidate_profile") in.metadata = parse(kProfile);
  return in;
}

std::string check(const WorkspaceRecordInput& in) {
  Status s = validate_workspace_record(in);
  return s ? std::string() : s.error();
}

struct ValidationCase {
  const char* name;
  const char* kind;
  std::function<void(WorkspaceRecordInput&)> change;
  std::string expected;
};

void run(std::span<const ValidationCase> cases) {
  for (const ValidationCase& c : cases) {
    WorkspaceRecordInput in = valid(c.kind);
    c.change(in);
    EXPECT_EQ(check(in), c.expected) << c.name;
  }
}

TEST(ValidateWorkspaceRecord, EveryKindPassesItsBaseRecord) {
  for (std::string_view kind : kRecordKinds) EXPECT_EQ(check(valid(std::string(kind))), "") << kind;
}

TEST(ValidateWorkspaceRecord, KindTitleLimitsAndDueDate) {
  const ValidationCase cases[] = {
      {"kind in capitals", "application", [](auto& r) { r.kind = "Application"; }, kKind},
      {"kind with a space", "application", [](auto& r) { r.kind = " application"; }, kKind},
      {"kind empty", "application", [](auto& r) { r.kind = ""; }, kKind},
      {"bad kind before bad title", "application",
       [](auto& r) {
         r.kind = "x";
         r.title = "";
       },
       kKind},
      {"title of 160 bytes", "goal", [](auto& r) { r.title = std::string(160, 't'); }, ""},
      {"title of 161 bytes", "goal", [](auto& r) { r.title = std::string(161, 't'); }, kTitle},
      {"title of 80 two-byte chars", "goal", [](auto& r) { r.title = two_byte(80); }, ""},
      {"title of 81 two-byte chars", "goal", [](auto& r) { r.title = two_byte(81); }, kTitle},
      {"title of spaces", "goal", [](auto& r) { r.title = " \xe3\x80\x80 "; }, kTitle},
      {"spaces count towards title", "goal", [](auto& r) { r.title = " " + std::string(159, 't') + " "; }, kTitle},
      {"bad title before limits", "goal",
       [](auto& r) {
         r.title = "";
         r.tags.assign(31, "t");
       },
       kTitle},
      {"subtitle of 240 bytes", "goal", [](auto& r) { r.subtitle = two_byte(120); }, ""},
      {"subtitle of 241 bytes", "goal", [](auto& r) { r.subtitle = two_byte(120) + "x"; }, kSubtitleLimit},
      {"reference of 1000 bytes", "goal", [](auto& r) { r.reference = std::string(1000, 'r'); }, ""},
      {"reference of 1001 bytes", "goal", [](auto& r) { r.reference = std::string(1001, 'r'); }, kReferenceLimit},
      {"notes of 20000 bytes", "goal", [](auto& r) { r.notes = std::string(20000, 'n'); }, ""},
      {"notes of 20001 bytes", "goal", [](auto& r) { r.notes = std::string(20001, 'n'); }, kNotesLimit},
      {"30 tags", "goal", [](auto& r) { r.tags.assign(30, std::string(5000, 't')); }, ""},
      {"31 tags", "goal", [](auto& r) { r.tags.assign(31, "t"); }, kTagsLimit},
      {"status of 5000 bytes", "goal", [](auto& r) { r.status = std::string(5000, 's'); }, ""},
      {"limits before due date", "goal",
       [](auto& r) {
         r.notes = std::string(20001, 'n');
         r.due_at = "x";
       },
       kNotesLimit},
      {"due date with Z", "goal", [](auto& r) { r.due_at = "2026-03-01T09:30:00Z"; }, ""},
      {"due date with space and offset", "goal", [](auto& r) { r.due_at = "2026-03-01 09:30:00+05:30"; }, ""},
      {"due date lower-case t and z", "goal", [](auto& r) { r.due_at = "2026-03-01t09:30:00.5z"; }, ""},
      {"bare date", "goal", [](auto& r) { r.due_at = "2026-03-01"; }, kDue},
      {"due date not trimmed", "goal", [](auto& r) { r.due_at = " 2026-03-01T09:30:00Z"; }, kDue},
      {"empty due date", "goal", [](auto& r) { r.due_at = ""; }, kDue},
      {"due date before kind rule", "automation",
       [](auto& r) {
         r.due_at = "soon";
         r.metadata = nullptr;
       },
       kDue},
  };
  run(cases);
}

TEST(HasRestrictedAssessmentKey, KeysAtAnyDepth) {
  const std::pair<const char*, bool> cases[] = {
      {R"({})", false},
      {R"({"question": 1})", true},
      {R"({"Source-Code": null})", true},
      {R"({"access_token": "x"})", true},
      {R"({"Screen_Shots": []})", true},
      {R"({"AUTH-TOKEN": {}})", true},
      {R"({"keystrokes": false})", true},
      {R"({"code": 1, "api_token": 2, "source code": 3, "questionnaire": 4})", false},
      {R"({"notes": "question", "list": ["answers", {"deep": "screenshot"}]})", false},
      {R"({"a": [1, {"b": [{"Access-Token": 1}]}]})", true},
      {R"([{"x": 1}, {"answers": []}])", true},
      {R"("question")", false},
      {R"(null)", false},
      {R"({"quest\u00efon": 1})", false},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(has_restricted_assessment_key(parse(text)), expected) << text;
}

TEST(ValidateWorkspaceRecord, AssessmentAndAutomationRules) {
  const ValidationCase cases[] = {
      {"restricted key deep in an array", "assessment",
       [](auto& r) { r.metadata = parse(R"({"items":[{"ok":1},{"Access-Token":"x"}]})"); }, kRestricted},
      {"restricted word as a value", "assessment", [](auto& r) { r.metadata = parse(R"({"topic":"question"})"); }, ""},
      {"restricted key before reference", "assessment",
       [](auto& r) {
         r.metadata = parse(R"({"answers":1})");
         r.reference = "https://";
       },
       kRestricted},
      {"https link", "assessment", [](auto& r) { r.reference = "https://example.com/test"; }, ""},
      {"http link", "assessment", [](auto& r) { r.reference = "http://example.com/test"; }, kAssessmentHttps},
      {"link with query", "assessment", [](auto& r) { r.reference = "https://example.com/test?x=1"; },
       kAssessmentHttps},
      {"link with bare ?", "assessment", [](auto& r) { r.reference = "https://example.com/test?"; }, kAssessmentHttps},
      {"link with bare #", "assessment", [](auto& r) { r.reference = "https://example.com/test#"; }, kAssessmentHttps},
      {"https alone", "assessment", [](auto& r) { r.reference = "https://"; }, kAssessmentUrl},
      {"http with a bad host", "assessment", [](auto& r) { r.reference = "http://exa mple.com/"; }, kAssessmentUrl},
      {"HTTPS in capitals not examined", "assessment", [](auto& r) { r.reference = "HTTPS://example.com/?q#f"; }, ""},
      {"free text not examined", "assessment", [](auto& r) { r.reference = "Practice plan: graphs"; }, ""},
      {"short text not examined", "assessment", [](auto& r) { r.reference = "http:/"; }, ""},
      {"other scheme not examined", "assessment", [](auto& r) { r.reference = "ftp://example.com/?q"; }, ""},
      {"every automation type", "automation", [](auto& r) { r.metadata["automationType"] = "assessmentDeadline"; }, ""},
      {"automation type in other case", "automation", [](auto& r) { r.metadata["automationType"] = "ConnectorSync"; },
       kAutomation},
      {"automation type missing", "automation", [](auto& r) { r.metadata = json::Value::object(); }, kAutomation},
      {"automation type a number", "automation", [](auto& r) { r.metadata["automationType"] = 1; }, kAutomation},
      {"automation metadata an array", "automation", [](auto& r) { r.metadata = parse(R"(["connectorSync"])"); },
       kAutomation},
  };
  run(cases);
  for (std::string_view type : kAutomationTypes) {
    WorkspaceRecordInput in = valid("automation");
    in.metadata["automationType"] = std::string(type);
    EXPECT_EQ(check(in), "") << type;
  }
}

TEST(ValidateWorkspaceRecord, ReceiptRule) {
  const ValidationCase cases[] = {
      {"status in other case", "application_receipt", [](auto& r) { r.status = "Receipt_Verified"; }, kReceiptStatus},
      {"status before proof", "application_receipt",
       [](auto& r) {
         r.status = "submitted";
         r.metadata["proofUrl"] = "https://other.example/";
       },
       kReceiptStatus},
      {"no proofUrl: reference is the proof", "application_receipt", [](auto&) {}, ""},
      {"proofUrl in another normal form", "application_receipt",
       [](auto& r) {
         r.reference = "https://example.com/done";
         r.metadata["proofUrl"] = "HTTPS://Example.com/done/?utm=1";
         r.metadata["successText"] = "Thanks for applying";
       },
       ""},
      {"proofUrl elsewhere", "application_receipt",
       [](auto& r) { r.metadata["proofUrl"] = "https://boards.example/other"; }, kReceiptProof},
      {"empty proofUrl is still the proof", "application_receipt", [](auto& r) { r.metadata["proofUrl"] = ""; },
       kReceiptProof},
      {"proofUrl not a string: reference used", "application_receipt", [](auto& r) { r.metadata["proofUrl"] = 5; }, ""},
      {"receipt check runs last", "application_receipt", [](auto& r) { r.metadata["successText"] = "Profile saved"; },
       kReceiptEvidence},
      {"weak phrase on a confirmation page", "application_receipt",
       [](auto& r) { r.metadata["successText"] = "Thanks for your interest!"; }, ""},
      {"external id rescues any text", "application_receipt",
       [](auto& r) {
         r.metadata["successText"] = "";
         r.metadata["externalReceiptId"] = "GH-1";
       },
       ""},
      {"non-string member reads empty", "application_receipt", [](auto& r) { r.metadata["targetId"] = 7; },
       "Receipt target, authority and timestamp are required"},
      {"metadata not an object", "application_receipt", [](auto& r) { r.metadata = parse("[]"); },
       "Receipt target, authority and timestamp are required"},
      {"http reference and proof", "application_receipt",
       [](auto& r) { r.reference = "http://boards.example/acme/confirmation"; },
       "Receipt proof URL must use authoritative HTTPS"},
  };
  run(cases);
}

TEST(ValidateWorkspaceRecord, CandidateProfileRule) {
  const std::string incomplete = "candidate profile is incomplete: ";
  const ValidationCase cases[] = {
      {"empty object", "candidate_profile", [](auto& r) { r.metadata = json::Value::object(); },
       incomplete + "missing field `fullName`"},
      {"no phone", "candidate_profile", [](auto& r) { r.metadata.erase("phone"); },
       incomplete + "missing field `phone`"},
      {"null metadata", "candidate_profile", [](auto& r) { r.metadata = nullptr; },
       incomplete + "invalid type: null, expected struct CandidateProfile"},
      {"number where text", "candidate_profile", [](auto& r) { r.metadata["totalYears"] = 7; },
       incomplete + "invalid type: integer `7`, expected a string"},
      {"content rule unchanged", "candidate_profile", [](auto& r) { r.metadata["fullName"] = " "; },
       "Full name is required"},
      {"content rule of an answer", "candidate_profile",
       [](auto& r) { r.metadata["verifiedApplicationAnswers"] = parse(R"([["Relocate?", "Yes"]])"); },
       "Verified application answers require valid question text and an answer"},
  };
  run(cases);

  // The validator reads a copy: members beyond the 42 stay in the record.
  WorkspaceRecordInput in = valid("candidate_profile");
  const json::Value before = in.metadata;
  EXPECT_EQ(check(in), "");
  EXPECT_EQ(in.metadata, before);
  EXPECT_TRUE(in.metadata.contains("maxReviewedBatchSize"));
}

}  // namespace
}  // namespace tovrin::records
