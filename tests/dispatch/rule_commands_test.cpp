// The rule commands through the command table: decoding, the rule, the answer.
#include <gtest/gtest.h>

#include <string>

#include "common/json/reader.h"
#include "desktop/commands/table.h"
#include "dispatch/answers.h"
#include "harness/headless_platform.h"

namespace tovrin::desktop {
namespace {

// Runs one rule command; rule commands need no repository.
std::string answer_or_error(std::string_view command, std::string_view args) {
  testing::HeadlessPlatform platform;
  Services services(platform);
  Dispatcher dispatcher = command_table(services);
  std::optional<Delivered> d = call(dispatcher, std::string(command), std::string(args));
  if (!d) return "<unanswered>";
  return d->ok ? d->text : "error: " + d->text;
}

TEST(ValidateCandidateProfileCommand, AnswersTheDecodedProfileOnly) {
  const std::string a = R"({"profile":{"fullName":"Ada","primaryEmail":"ada@example.com","phone":"1",
    "currentEmployer":"","currentLocation":"","totalYears":"","currentCompensation":"","expectedCompensation":"",
    "noticePeriod":"","earliestJoining":"","foreignOnsitePolicy":"","acceptableTimeOverlap":"",
    "resumePath":"/r.pdf","coverLetterPath":"","portfolioUrl":"","linkedinUrl":"","githubUrl":"",
    "roleTargets":["SRE"],"maxReviewedBatchSize":25,"applicationCompany":"Acme","fullName ":"x"}})";
  const std::string r = answer_or_error("validate_candidate_profile", a);
  Result<json::Value> back = json::parse(r);
  ASSERT_TRUE(back) << r;
  EXPECT_EQ(back->size(), 42u);
  EXPECT_FALSE(back->contains("maxReviewedBatchSize"));
  EXPECT_TRUE(r.starts_with(R"({"fullName":"Ada","primaryEmail":"ada@example.com","emailAliases":[],)"));
  EXPECT_TRUE(r.ends_with(R"("unknownPersonalLegalPolicy":"needs_human_never_guess"})"));
}

TEST(ValidationCommands, Refusals) {
  struct Case {
    std::string_view command;
    const char* args;
    std::string expected;
  };
  const Case cases[] = {
      {"validate_candidate_profile", R"({})",
       "error: invalid args `profile` for command `validate_candidate_profile`: command validate_candidate_profile "
       "missing required key profile"},
      {"validate_candidate_profile", R"({"profile":{}})",
       "error: invalid args `profile` for command `validate_candidate_profile`: missing field `fullName`"},
      {"validate_candidate_profile",
       R"({"profile":{"fullName":"","primaryEmail":"","phone":"","currentEmployer":"","currentLocation":"",
          "totalYears":"","currentCompensation":"","expectedCompensation":"","noticePeriod":"","earliestJoining":"",
          "foreignOnsitePolicy":"","acceptableTimeOverlap":"","resumePath":"","coverLetterPath":"",
          "portfolioUrl":"","linkedinUrl":"","githubUrl":""}})",
       "error: Full name is required"},
      {"validate_application_receipt", R"({"receipt":{"id":"r"}})",
       "error: invalid args `receipt` for command `validate_application_receipt`: missing field `targetId`"},
      {"validate_application_receipt", R"({"receipt":["r","t","a","","https://x.example/","ok"]})",
       "error: invalid args `receipt` for command `validate_application_receipt`: invalid length 6, expected "
       "struct ApplicationReceipt with 7 elements"},
      {"validate_application_receipt", R"({"receipt":null})",
       "error: invalid args `receipt` for command `validate_application_receipt`: invalid type: null, expected "
       "struct ApplicationReceipt"},
      {"validate_application_receipt",
       R"({"receipt":["r","t","greenhouse","","https://x.example/done","Profile saved","2026-03-01T09:30:00Z"]})",
       "error: Receipt requires an employer receipt ID or explicit submission confirmation"},
      {"validate_application_target", R"({})",
       "error: invalid args `target` for command `validate_application_target`: command validate_application_target "
       "missing required key target"},
      {"validate_application_target",
       R"({"target":{"id":"t","batchId":"b","company":" ","role":"SRE","lane":"direct_ats",
          "authoritativeUrl":"https://x.example/","priority":"p1","state":"qualified"}})",
       "error: Application target requires company, role and authoritative URL"},
      {"validate_application_target",
       R"({"target":{"id":"t","batchId":"b","company":"Acme","role":"SRE","lane":"direct_ats",
          "authoritativeUrl":"https://x.example/","priority":"p2","state":"qualified","tokensUsed":1851}})",
       "error: Target token usage 1851 exceeds its 1850 token cap"},
      {"validate_application_transition", R"({"from":"submitted","to":"prepared"})",
       "error: Application transition submitted \u2192 prepared is not allowed"},
      {"validate_application_transition", R"({"from":"qualified","to":"qualified"})",
       "error: Application transition qualified \u2192 qualified is not allowed"},
      {"validate_application_transition", R"({"to":"prepared"})",
       "error: invalid args `from` for command `validate_application_transition`: command "
       "validate_application_transition missing required key from"},
      {"validate_application_transition", R"({"from":"submitted","to":7})",
       "error: invalid args `to` for command `validate_application_transition`: invalid type: integer `7`, "
       "expected a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer_or_error(c.command, c.args), c.expected) << c.args;
  }
}

TEST(ValidationCommands, Answers) {
  const std::string receipt =
      R"({"receipt":{"successText":"We've received your application.","receivedAt":"2026-03-01T09:30:00Z",
          "proofUrl":"https://x.example/done","targetId":"t","id":"r","authority":"lever",
          "externalReceiptId":"","extra":1}})";
  EXPECT_EQ(
      answer_or_error("validate_application_receipt", receipt),
      R"({"id":"r","targetId":"t","authority":"lever","externalReceiptId":"","proofUrl":"https://x.example/done",)"
      R"("successText":"We've received your application.","receivedAt":"2026-03-01T09:30:00Z"})"
  );

  const std::string target =
      R"({"target":{"tokensUsed":3500,"state":"qualified","priority":"P1","authoritativeUrl":"https://x.example/a",
          "lane":{"linkedin_jobs":null},"role":"SRE","company":"Acme","batchId":"b","id":"t","discovery":true}})";
  EXPECT_EQ(
      answer_or_error("validate_application_target", target),
      R"({"id":"t","batchId":"b","company":"Acme","role":"SRE","lane":"linkedin_jobs",)"
      R"("authoritativeUrl":"https://x.example/a","externalJobId":"","location":"","sourceEvidence":[],)"
      R"("priority":"P1","state":"qualified","tokensUsed":3500})"
  );

  EXPECT_EQ(
      answer_or_error("validate_application_transition", R"({"from":"submitted","to":"receipt_verified"})"), "null"
  );
}

}  // namespace
}  // namespace tovrin::desktop
