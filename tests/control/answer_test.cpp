// The answer line of every mode of the control program, byte for byte: the
// desktop forwards it and the page reads its members by name, so a key's
// name, its place and whether it is left out are all part of the contract.
// Each answer is built as its mode builds it.
#include <gtest/gtest.h>

#include "sidecars/tovrin/application_engine/discovery.h"
#include "sidecars/tovrin/application_engine/plan.h"
#include "sidecars/tovrin/application_engine/receipt.h"
#include "sidecars/tovrin/control/answer.h"
#include "sidecars/tovrin/control/controller.h"

namespace tovrin::control {
namespace {

namespace engine = sidecar::application_engine;

engine::ApplicationPlan sample_plan(std::vector<std::string> unknown, std::vector<std::string> reasons) {
  engine::ApplicationPlan plan;
  plan.target_id = "t-1";
  plan.provider = "greenhouse";
  plan.authoritative_url = "https://boards.greenhouse.io/acme/jobs/1";
  plan.fields = {{"first_name", "#first_name", "Ada", true, "text"}, {"resume", "", "/tmp/cv.pdf", false, "file"}};
  plan.unknown_required_fields = std::move(unknown);
  plan.human_reasons = std::move(reasons);
  return plan;
}

const HandoffState kHandoff{.target_id = "t-1", .tab_url = "https://boards.greenhouse.io/acme/jobs/1", .state = "waiting_for_user"};

constexpr std::string_view kPlanMembers =
    R"({"targetId":"t-1","provider":"greenhouse","authoritativeUrl":"https://boards.greenhouse.io/acme/jobs/1",)"
    R"("fields":[{"name":"first_name","selector":"#first_name","value":"Ada","required":true,"kind":"text"},)"
    R"({"name":"resume","selector":"","value":"/tmp/cv.pdf","required":false,"kind":"file"}],)";
constexpr std::string_view kHandoffText =
    R"("handoff":{"targetId":"t-1","tabUrl":"https://boards.greenhouse.io/acme/jobs/1","state":"waiting_for_user"})";

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out += part;
  return out;
}

rules::ApplicationReceipt sample_receipt() {
  return {"r-1", "t-1", "greenhouse", "", "https://boards.greenhouse.io/acme/jobs/1/confirmation",
          "thank you for applying", "2026-12-14T10:11:12.123456+00:00"};
}

constexpr std::string_view kReceiptText =
    R"({"id":"r-1","targetId":"t-1","authority":"greenhouse","externalReceiptId":"",)"
    R"("proofUrl":"https://boards.greenhouse.io/acme/jobs/1/confirmation","successText":"thank you for applying",)"
    R"("receivedAt":"2026-12-14T10:11:12.123456+00:00"})";

Answer from_writer(const auto& value) {
  std::string text;
  json::Writer w(text);
  engine::write_json(w, value);
  return Answer::from_object_text(text).value();
}

struct Mode {
  const char* name;
  Answer answer;
  std::string line;
};

std::vector<Mode> inspection_modes() {
  std::vector<Mode> modes;
  {
    engine::ApplicationPlan plan;
    plan.target_id = "cap";
    plan.provider = "generic_hosted";
    plan.authoritative_url = "https://careers.example.com/caf\xC3\xA9";
    plan.human_reasons = {std::string(kHandoffCapacityReason)};
    Answer a = from_writer(plan);
    a.set("inspectedFields", 0);
    a.set("loadedUrl", "https://careers.example.com/caf\xC3\xA9");
    a.set("formUrl", "");
    a.set("handoffCapacityReached", true);
    modes.push_back({"capacity", a,
                     R"({"targetId":"cap","provider":"generic_hosted","authoritativeUrl":"https://careers.example.com/caf\u00e9",)"
                     R"("fields":[],"unknownRequiredFields":[],"humanReasons":["Ten application handoff tabs are already waiting; )"
                     R"(complete or close one before continuing"],"ready":false,"inspectedFields":0,)"
                     R"("loadedUrl":"https://careers.example.com/caf\u00e9","formUrl":"","handoffCapacityReached":true})"});
  }
  {
    Answer a = from_writer(sample_plan({}, {}));
    a.set("inspectedFields", static_cast<std::int64_t>(3));
    a.set("loadedUrl", "https://boards.greenhouse.io/acme/jobs/1");
    a.set("formUrl", "https://boards.greenhouse.io/embed/job_app?for=acme&token=1");
    modes.push_back({"hosted form, ready", a,
                     joined({kPlanMembers, R"("unknownRequiredFields":[],"humanReasons":[],"ready":true,"inspectedFields":3,)",
                             R"("loadedUrl":"https://boards.greenhouse.io/acme/jobs/1",)",
                             R"("formUrl":"https://boards.greenhouse.io/embed/job_app?for=acme&token=1"})"})});
  }
  {
    Answer a = from_writer(sample_plan({"salary"}, {"captcha or human verification"}));
    a.set("inspectedFields", static_cast<std::int64_t>(3));
    a.set("loadedUrl", "https://boards.greenhouse.io/acme/jobs/1");
    a.set("formUrl", "");
    a.set("handoff", kHandoff.to_answer());
    modes.push_back({"hosted form, a person needed", a,
                     joined({kPlanMembers,
                             R"("unknownRequiredFields":["salary"],"humanReasons":["captcha or human verification"],)",
                             R"("ready":false,"inspectedFields":3,"loadedUrl":"https://boards.greenhouse.io/acme/jobs/1",)",
                             R"("formUrl":"",)", kHandoffText, "}"})});
  }
  {
    // LinkedIn replaces the plan's reasons and readiness in their places.
    Answer a = from_writer(sample_plan({}, {}));
    const std::vector<std::string> reasons = {"LinkedIn Easy Apply modal did not expose a stable first step"};
    a.set("externalJobId", "4012345678");
    a.set("applicationMode", "linkedin_easy_apply");
    a.set("applyUrl", "https://www.linkedin.com/jobs/view/4012345678/apply/?openSDUIApplyFlow=true");
    a.set("humanReasons", std::span<const std::string>(reasons));
    a.set("ready", false);
    a.set("inspectedFields", static_cast<std::int64_t>(2));
    a.set("loadedUrl", "https://www.linkedin.com/jobs/view/4012345678/");
    a.set("formUrl", "https://www.linkedin.com/jobs/view/4012345678/apply/?openSDUIApplyFlow=true");
    a.set("executionUrl", "https://www.linkedin.com/jobs/view/4012345678");
    a.set("executionProvider", "linkedin");
    a.set("finalActionVisible", false);
    a.set("continuationAction", "next");
    a.set("receiptRule", "Only a visible LinkedIn submission confirmation or Applied tracker state counts");
    a.set("handoff", kHandoff.to_answer());
    modes.push_back({"LinkedIn", a,
                     joined({kPlanMembers,
                             R"("unknownRequiredFields":[],"humanReasons":["LinkedIn Easy Apply modal did not expose a stable first step"],)",
                             R"("ready":false,"externalJobId":"4012345678","applicationMode":"linkedin_easy_apply",)",
                             R"("applyUrl":"https://www.linkedin.com/jobs/view/4012345678/apply/?openSDUIApplyFlow=true",)",
                             R"("inspectedFields":2,"loadedUrl":"https://www.linkedin.com/jobs/view/4012345678/",)",
                             R"("formUrl":"https://www.linkedin.com/jobs/view/4012345678/apply/?openSDUIApplyFlow=true",)",
                             R"("executionUrl":"https://www.linkedin.com/jobs/view/4012345678","executionProvider":"linkedin",)",
                             R"("finalActionVisible":false,"continuationAction":"next",)",
                             R"("receiptRule":"Only a visible LinkedIn submission confirmation or Applied tracker state counts",)",
                             kHandoffText, "}"})});
  }
  {
    engine::ApplicationPlan bare;
    bare.target_id = "t-1";
    bare.provider = "linkedin";
    bare.authoritative_url = "https://www.linkedin.com/jobs/view/4012345678";
    bare.human_reasons = {"LinkedIn session is not signed in"};
    Answer a = from_writer(bare);
    a.set("externalJobId", "4012345678");
    a.set("applicationMode", "signed_out");
    a.set("applyUrl", "");
    a.set("inspectedFields", 0);
    a.set("loadedUrl", "https://www.linkedin.com/login");
    a.set("formUrl", "");
    a.set("handoff", kHandoff.to_answer());
    modes.push_back({"LinkedIn, signed out", a,
                     joined({R"({"targetId":"t-1","provider":"linkedin","authoritativeUrl":"https://www.linkedin.com/jobs/view/4012345678",)",
                             R"("fields":[],"unknownRequiredFields":[],"humanReasons":["LinkedIn session is not signed in"],)",
                             R"("ready":false,"externalJobId":"4012345678","applicationMode":"signed_out","applyUrl":"",)",
                             R"("inspectedFields":0,"loadedUrl":"https://www.linkedin.com/login","formUrl":"",)", kHandoffText,
                             "}"})});
  }
  return modes;
}

void add_counts(Answer& a, std::int64_t inspected, std::vector<std::string> mapped, std::vector<std::string> unknown) {
  a.set("inspectedFields", inspected);
  a.set("mappedFields", std::span<const std::string>(mapped));
  a.set("unknownRequiredFields", std::span<const std::string>(unknown));
}

std::vector<Mode> execution_modes() {
  const std::string waiting = R"({"state":"needs_human","receipt":null,"humanReasons":["captcha or human verification"],)";
  const engine::ExecutionResult needs = engine::ExecutionResult::needs_human({"captcha or human verification"});
  const engine::ExecutionResult verified{std::string(engine::kReceiptVerified), sample_receipt(), {}};
  const std::string verified_text = joined({R"({"state":"receipt_verified","receipt":)", kReceiptText, R"(,"humanReasons":[],)"});
  std::vector<Mode> modes;
  {
    Answer a = from_writer(engine::ExecutionResult::needs_human({std::string(kHandoffCapacityReason)}));
    a.set("handoffCapacityReached", true);
    add_counts(a, 0, {}, {});
    modes.push_back({"capacity", a,
                     R"({"state":"needs_human","receipt":null,"humanReasons":["Ten application handoff tabs are already )"
                     R"(waiting; complete or close one before continuing"],"handoffCapacityReached":true,"inspectedFields":0,)"
                     R"("mappedFields":[],"unknownRequiredFields":[]})"});
  }
  {
    Answer a = from_writer(engine::ExecutionResult::needs_human({"authoritative application form is not exposed"}));
    add_counts(a, 0, {}, {});
    a.set("loadedUrl", "https://careers.example.com/jobs/1");
    a.set("formUrl", "");
    a.set("handoff", kHandoff.to_answer());
    modes.push_back({"no form", a,
                     joined({R"({"state":"needs_human","receipt":null,"humanReasons":["authoritative application form is not exposed"],)",
                             R"("inspectedFields":0,"mappedFields":[],"unknownRequiredFields":[],)",
                             R"("loadedUrl":"https://careers.example.com/jobs/1","formUrl":"",)", kHandoffText, "}"})});
  }
  {
    Answer a = from_writer(verified);
    add_counts(a, 3, {"first_name", "resume"}, {});
    a.set("loadedUrl", "https://boards.greenhouse.io/acme/jobs/1/confirmation");
    a.set("formUrl", "https://boards.greenhouse.io/acme/jobs/1");
    modes.push_back({"form, receipt verified", a,
                     joined({verified_text, R"("inspectedFields":3,"mappedFields":["first_name","resume"],"unknownRequiredFields":[],)",
                             R"("loadedUrl":"https://boards.greenhouse.io/acme/jobs/1/confirmation",)",
                             R"("formUrl":"https://boards.greenhouse.io/acme/jobs/1"})"})});
  }
  {
    Answer a = from_writer(needs);
    add_counts(a, 3, {"first_name"}, {"salary"});
    a.set("loadedUrl", "https://boards.greenhouse.io/acme/jobs/1");
    a.set("formUrl", "https://boards.greenhouse.io/acme/jobs/1");
    a.set("handoff", kHandoff.to_answer());
    modes.push_back({"form, a person needed", a,
                     joined({waiting, R"("inspectedFields":3,"mappedFields":["first_name"],"unknownRequiredFields":["salary"],)",
                             R"("loadedUrl":"https://boards.greenhouse.io/acme/jobs/1",)",
                             R"("formUrl":"https://boards.greenhouse.io/acme/jobs/1",)", kHandoffText, "}"})});
  }
  {
    Answer a = from_writer(engine::ExecutionResult::needs_human({"The application handoff tab is no longer open"}));
    a.set("handoffMissing", true);
    a.set("applicationCodeProvided", true);
    modes.push_back({"resume, tab gone, with a typed code", a,
                     R"({"state":"needs_human","receipt":null,"humanReasons":["The application handoff tab is no longer open"],)"
                     R"("handoffMissing":true,"applicationCodeProvided":true})"});
  }
  {
    Answer a = from_writer(verified);
    a.set("loadedUrl", "https://boards.greenhouse.io/acme/jobs/1/confirmation");
    modes.push_back({"resume, confirmation showing", a,
                     joined({verified_text.substr(0, verified_text.size() - 1),
                             R"(,"loadedUrl":"https://boards.greenhouse.io/acme/jobs/1/confirmation"})"})});
  }
  {
    Answer a = from_writer(needs);
    a.set("loadedUrl", "https://boards.greenhouse.io/acme/jobs/1");
    a.set("handoff", kHandoff.to_answer());
    a.set("applicationCodeRetrieved", true);
    modes.push_back({"resume, still waiting, with a mailed code", a,
                     joined({waiting, R"("loadedUrl":"https://boards.greenhouse.io/acme/jobs/1",)", kHandoffText,
                             R"(,"applicationCodeRetrieved":true})"})});
  }
  {
    Answer a = from_writer(engine::ExecutionResult{std::string(engine::kUnavailable), std::nullopt, {"closed"}});
    add_counts(a, 2, {"email"}, {"phone"});
    modes.push_back({"LinkedIn", a,
                     R"({"state":"unavailable","receipt":null,"humanReasons":["closed"],"inspectedFields":2,)"
                     R"("mappedFields":["email"],"unknownRequiredFields":["phone"]})"});
  }
  return modes;
}

TEST(AnswerLines, Inspection) {
  for (const Mode& mode : inspection_modes()) {
    SCOPED_TRACE(mode.name);
    EXPECT_EQ(answer_line(mode.answer), mode.line + "\n");
  }
}

TEST(AnswerLines, Execution) {
  for (const Mode& mode : execution_modes()) {
    SCOPED_TRACE(mode.name);
    EXPECT_EQ(answer_line(mode.answer), mode.line + "\n");
  }
}

TEST(AnswerLines, HandoffTabs) {
  EXPECT_EQ(answer_line(HandoffFocusAnswer{.found = true, .target_id = "t-1", .tab_url = "https://x/"}.to_answer()),
            R"({"found":true,"targetId":"t-1","tabUrl":"https://x/"})" "\n");
  EXPECT_EQ(answer_line(HandoffFocusAnswer{.found = false, .target_id = "t-9", .tab_url = {}}.to_answer()),
            R"({"found":false,"targetId":"t-9","tabUrl":""})" "\n");
  EXPECT_EQ(answer_line(HandoffListAnswer{{{"t-1", "https://x/"}, {"caf\xC3\xA9", "https://y/"}}}.to_answer()),
            R"({"count":2,"tabs":[{"targetId":"t-1","tabUrl":"https://x/"},{"targetId":"caf\u00e9","tabUrl":"https://y/"}]})" "\n");
  EXPECT_EQ(answer_line(HandoffListAnswer{}.to_answer()), R"({"count":0,"tabs":[]})" "\n");
  EXPECT_EQ(answer_line(HandoffCloseAnswer{{"t-2", "t-2"}}.to_answer()), R"({"closed":2,"targetIds":["t-2","t-2"]})" "\n");
}

TEST(AnswerLines, Discovery) {
  engine::DiscoveredJob job{"lever", "Acme", "Platform Engineer", "post-1", "https://jobs.lever.co/acme/post-1",
                            "Z\xC3\xBCrich", "Build things", "2026-12-01T00:00:00Z", "lever_api"};
  std::string line;
  json::Writer w(line, json::Escape::ascii);
  engine::write_discovery_answer(w, "lever", {job});
  EXPECT_EQ(line,
            R"({"provider":"lever","jobs":[{"provider":"lever","company":"Acme","role":"Platform Engineer",)"
            R"("externalJobId":"post-1","authoritativeUrl":"https://jobs.lever.co/acme/post-1","location":"Z\u00fcrich",)"
            R"("description":"Build things","updatedAt":"2026-12-01T00:00:00Z","source":"lever_api",)"
            R"("canonicalKey":"lever:acme:post-1"}]})");
  line.clear();
  json::Writer empty(line, json::Escape::ascii);
  engine::write_discovery_answer(empty, "greenhouse", {});
  EXPECT_EQ(line, R"({"provider":"greenhouse","jobs":[]})");
}

}  // namespace
}  // namespace tovrin::control
