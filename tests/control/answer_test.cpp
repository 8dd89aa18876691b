// The answer line of every mode of the control program, byte for byte: the
// desktop forwards it and the page reads its members by name, so a key's
// name, its place and whether it is left out are all part of the contract.
// Each answer is built as its mode builds it.
#include <gtest/gtest.h>

#include "sidecars/tovrin/application_engine/discovery.h"
#include "sidecars/tovrin/application_engine/plan.h"
#include "sidecars/tovrin/application_engine/receipt.h"
#include "sidecars/tovrin/controller/answer.h"
#include "sidecars/tovrin/controller/controller.h"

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

const HandoffState kHandoff{
    .target_id = "t-1", .tab_url = "https://boards.greenhouse.io/acme/jobs/1", .state = "waiting_for_user"};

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
  return {
      "r-1",
      "t-1",
      "greenhouse",
      "",
      "https://boards.greenhouse.io/acme/jobs/1/confirmation",
      "thank you for applying",
      "2026-12-14T10:11:12.123456+00:00"};
}

constexpr std::string_view kReceiptText =
    R"({"id":"r-1","targetId":"t-1","authority":"greenhouse","externalReceiptId":"",)"
    R"("proofUrl":"https://boards.greenhouse.io/acme/jobs/1/confirmation","successText":"thank you for applying",)"
    R"("receivedAt":"2026-12-14T10:11:12.123456+00:00"})";

template <class A>
struct Mode {
  const char* name;
  A answer;
  std::string line;
};

std::vector<Mode<InspectionAnswer>> inspection_modes() {
  std::vector<Mode<InspectionAnswer>> modes;
  {
    engine::ApplicationPlan plan;
    plan.target_id = "cap";
    plan.provider = "generic_hosted";
    plan.authoritative_url = "https://careers.example.com/caf\xC3\xA9";
    plan.human_reasons = {std::string(kHandoffCapacityReason)};
    InspectionAnswer a = InspectionAnswer::of(plan);
    a.loaded_url = "https://careers.example.com/caf\xC3\xA9";
    a.handoff_capacity_reached = true;
    modes.push_back(
        {"capacity", a,
         R"({"targetId":"cap","provider":"generic_hosted","authoritativeUrl":"https://careers.example.com/caf\u00e9",)"
         R"("fields":[],"unknownRequiredFields":[],"humanReasons":["Ten application handoff tabs are already waiting; )"
         R"(complete or close one before continuing"],"ready":false,"inspectedFields":0,)"
         R"("loadedUrl":"https://careers.example.com/caf\u00e9","formUrl":"","handoffCapacityReached":true})"}
    );
  }
  {
    InspectionAnswer a = InspectionAnswer::of(sample_plan({}, {}));
    a.inspected_fields = 3;
    a.loaded_url = "https://boards.greenhouse.io/acme/jobs/1";
    a.form_url = "https://boards.greenhouse.io/embed/job_app?for=acme&token=1";
    modes.push_back(
        {"hosted form, ready", a,
         joined(
             {kPlanMembers, R"("unknownRequiredFields":[],"humanReasons":[],"ready":true,"inspectedFields":3,)",
              R"("loadedUrl":"https://boards.greenhouse.io/acme/jobs/1",)",
              R"("formUrl":"https://boards.greenhouse.io/embed/job_app?for=acme&token=1"})"}
         )}
    );
  }
  {
    InspectionAnswer a = InspectionAnswer::of(sample_plan({"salary"}, {"captcha or human verification"}));
    a.inspected_fields = 3;
    a.loaded_url = "https://boards.greenhouse.io/acme/jobs/1";
    a.form_url = "";
    a.handoff = kHandoff;
    modes.push_back(
        {"hosted form, a person needed", a,
         joined(
             {kPlanMembers, R"("unknownRequiredFields":["salary"],"humanReasons":["captcha or human verification"],)",
              R"("ready":false,"inspectedFields":3,"loadedUrl":"https://boards.greenhouse.io/acme/jobs/1",)",
              R"("formUrl":"",)", kHandoffText, "}"}
         )}
    );
  }
  {
    // LinkedIn replaces the plan's reasons and readiness in their places.
    InspectionAnswer a = InspectionAnswer::of(sample_plan({}, {}));
    a.external_job_id = "4012345678";
    a.application_mode = "linkedin_easy_apply";
    a.apply_url = "https://www.linkedin.com/jobs/view/4012345678/apply/?openSDUIApplyFlow=true";
    a.human_reasons = {"LinkedIn Easy Apply modal did not expose a stable first step"};
    a.ready = false;
    a.inspected_fields = 2;
    a.loaded_url = "https://www.linkedin.com/jobs/view/4012345678/";
    a.form_url = "https://www.linkedin.com/jobs/view/4012345678/apply/?openSDUIApplyFlow=true";
    a.execution_url = "https://www.linkedin.com/jobs/view/4012345678";
    a.execution_provider = "linkedin";
    a.final_action_visible = false;
    a.continuation_action = "next";
    a.receipt_rule = "Only a visible LinkedIn submission confirmation or Applied tracker state counts";
    a.handoff = kHandoff;
    modes.push_back(
        {"LinkedIn", a,
         joined(
             {kPlanMembers,
              R"("unknownRequiredFields":[],"humanReasons":["LinkedIn Easy Apply modal did not expose a stable first step"],)",
              R"("ready":false,"externalJobId":"4012345678","applicationMode":"linkedin_easy_apply",)",
              R"("applyUrl":"https://www.linkedin.com/jobs/view/4012345678/apply/?openSDUIApplyFlow=true",)",
              R"("inspectedFields":2,"loadedUrl":"https://www.linkedin.com/jobs/view/4012345678/",)",
              R"("formUrl":"https://www.linkedin.com/jobs/view/4012345678/apply/?openSDUIApplyFlow=true",)",
              R"("executionUrl":"https://www.linkedin.com/jobs/view/4012345678","executionProvider":"linkedin",)",
              R"("finalActionVisible":false,"continuationAction":"next",)",
              R"("receiptRule":"Only a visible LinkedIn submission confirmation or Applied tracker state counts",)",
              kHandoffText, "}"}
         )}
    );
  }
  {
    engine::ApplicationPlan bare;
    bare.target_id = "t-1";
    bare.provider = "linkedin";
    bare.authoritative_url = "https://www.linkedin.com/jobs/view/4012345678";
    bare.human_reasons = {"LinkedIn session is not signed in"};
    InspectionAnswer a = InspectionAnswer::of(bare);
    a.external_job_id = "4012345678";
    a.application_mode = "signed_out";
    a.apply_url = "";
    a.loaded_url = "https://www.linkedin.com/login";
    a.handoff = kHandoff;
    modes.push_back(
        {"LinkedIn, signed out", a,
         joined(
             {R"({"targetId":"t-1","provider":"linkedin","authoritativeUrl":"https://www.linkedin.com/jobs/view/4012345678",)",
              R"("fields":[],"unknownRequiredFields":[],"humanReasons":["LinkedIn session is not signed in"],)",
              R"("ready":false,"externalJobId":"4012345678","applicationMode":"signed_out","applyUrl":"",)",
              R"("inspectedFields":0,"loadedUrl":"https://www.linkedin.com/login","formUrl":"",)", kHandoffText, "}"}
         )}
    );
  }
  return modes;
}

std::vector<Mode<ExecutionAnswer>> execution_modes() {
  const std::string waiting =
      R"({"state":"needs_human","receipt":null,"humanReasons":["captcha or human verification"],)";
  const engine::ExecutionResult needs = engine::ExecutionResult::needs_human({"captcha or human verification"});
  const engine::ExecutionResult verified{std::string(engine::kReceiptVerified), sample_receipt(), {}};
  const std::string verified_text =
      joined({R"({"state":"receipt_verified","receipt":)", kReceiptText, R"(,"humanReasons":[],)"});
  std::vector<Mode<ExecutionAnswer>> modes;
  {
    ExecutionAnswer a =
        ExecutionAnswer::of(engine::ExecutionResult::needs_human({std::string(kHandoffCapacityReason)}));
    a.handoff_capacity_reached = true;
    a.set_counts(0, {}, {});
    modes.push_back(
        {"capacity", a,
         R"({"state":"needs_human","receipt":null,"humanReasons":["Ten application handoff tabs are already )"
         R"(waiting; complete or close one before continuing"],"handoffCapacityReached":true,"inspectedFields":0,)"
         R"("mappedFields":[],"unknownRequiredFields":[]})"}
    );
  }
  {
    ExecutionAnswer a =
        ExecutionAnswer::of(engine::ExecutionResult::needs_human({"authoritative application form is not exposed"}));
    a.set_counts(0, {}, {});
    a.loaded_url = "https://careers.example.com/jobs/1";
    a.form_url = "";
    a.handoff = kHandoff;
    modes.push_back(
        {"no form", a,
         joined(
             {R"({"state":"needs_human","receipt":null,"humanReasons":["authoritative application form is not exposed"],)",
              R"("inspectedFields":0,"mappedFields":[],"unknownRequiredFields":[],)",
              R"("loadedUrl":"https://careers.example.com/jobs/1","formUrl":"",)", kHandoffText, "}"}
         )}
    );
  }
  {
    ExecutionAnswer a = ExecutionAnswer::of(verified);
    a.set_counts(3, {"first_name", "resume"}, {});
    a.loaded_url = "https://boards.greenhouse.io/acme/jobs/1/confirmation";
    a.form_url = "https://boards.greenhouse.io/acme/jobs/1";
    modes.push_back(
        {"form, receipt verified", a,
         joined(
             {verified_text,
              R"("inspectedFields":3,"mappedFields":["first_name","resume"],"unknownRequiredFields":[],)",
              R"("loadedUrl":"https://boards.greenhouse.io/acme/jobs/1/confirmation",)",
              R"("formUrl":"https://boards.greenhouse.io/acme/jobs/1"})"}
         )}
    );
  }
  {
    ExecutionAnswer a = ExecutionAnswer::of(needs);
    a.set_counts(3, {"first_name"}, {"salary"});
    a.loaded_url = "https://boards.greenhouse.io/acme/jobs/1";
    a.form_url = "https://boards.greenhouse.io/acme/jobs/1";
    a.handoff = kHandoff;
    modes.push_back(
        {"form, a person needed", a,
         joined(
             {waiting, R"("inspectedFields":3,"mappedFields":["first_name"],"unknownRequiredFields":["salary"],)",
              R"("loadedUrl":"https://boards.greenhouse.io/acme/jobs/1",)",
              R"("formUrl":"https://boards.greenhouse.io/acme/jobs/1",)", kHandoffText, "}"}
         )}
    );
  }
  {
    ExecutionAnswer a =
        ExecutionAnswer::of(engine::ExecutionResult::needs_human({"The application handoff tab is no longer open"}));
    a.handoff_missing = true;
    a.application_code_provided = true;
    modes.push_back(
        {"resume, tab gone, with a typed code", a,
         R"({"state":"needs_human","receipt":null,"humanReasons":["The application handoff tab is no longer open"],)"
         R"("handoffMissing":true,"applicationCodeProvided":true})"}
    );
  }
  {
    ExecutionAnswer a = ExecutionAnswer::of(verified);
    a.loaded_url = "https://boards.greenhouse.io/acme/jobs/1/confirmation";
    modes.push_back(
        {"resume, confirmation showing", a,
         joined(
             {verified_text.substr(0, verified_text.size() - 1),
              R"(,"loadedUrl":"https://boards.greenhouse.io/acme/jobs/1/confirmation"})"}
         )}
    );
  }
  {
    ExecutionAnswer a = ExecutionAnswer::of(needs);
    a.loaded_url = "https://boards.greenhouse.io/acme/jobs/1";
    a.handoff = kHandoff;
    a.application_code_retrieved = true;
    modes.push_back(
        {"resume, still waiting, with a mailed code", a,
         joined(
             {waiting, R"("loadedUrl":"https://boards.greenhouse.io/acme/jobs/1",)", kHandoffText,
              R"(,"applicationCodeRetrieved":true})"}
         )}
    );
  }
  {
    ExecutionAnswer a =
        ExecutionAnswer::of(engine::ExecutionResult{std::string(engine::kUnavailable), std::nullopt, {"closed"}});
    a.set_counts(2, {"email"}, {"phone"});
    modes.push_back(
        {"LinkedIn", a,
         R"({"state":"unavailable","receipt":null,"humanReasons":["closed"],"inspectedFields":2,)"
         R"("mappedFields":["email"],"unknownRequiredFields":["phone"]})"}
    );
  }
  return modes;
}

TEST(AnswerLines, Inspection) {
  for (const auto& mode : inspection_modes()) {
    SCOPED_TRACE(mode.name);
    EXPECT_EQ(answer_line(mode.answer), mode.line + "\n");
  }
}

TEST(AnswerLines, Execution) {
  for (const auto& mode : execution_modes()) {
    SCOPED_TRACE(mode.name);
    EXPECT_EQ(answer_line(mode.answer), mode.line + "\n");
  }
}

TEST(AnswerLines, HandoffTabs) {
  EXPECT_EQ(
      answer_line(HandoffFocusAnswer{.found = true, .target_id = "t-1", .tab_url = "https://x/"}),
      R"({"found":true,"targetId":"t-1","tabUrl":"https://x/"})"
      "\n"
  );
  EXPECT_EQ(
      answer_line(HandoffFocusAnswer{.found = false, .target_id = "t-9", .tab_url = {}}),
      R"({"found":false,"targetId":"t-9","tabUrl":""})"
      "\n"
  );
  EXPECT_EQ(
      answer_line(HandoffListAnswer{{{"t-1", "https://x/"}, {"caf\xC3\xA9", "https://y/"}}}),
      R"({"count":2,"tabs":[{"targetId":"t-1","tabUrl":"https://x/"},{"targetId":"caf\u00e9","tabUrl":"https://y/"}]})"
      "\n"
  );
  EXPECT_EQ(
      answer_line(HandoffListAnswer{}), R"({"count":0,"tabs":[]})"
                                        "\n"
  );
  EXPECT_EQ(
      answer_line(HandoffCloseAnswer{{"t-2", "t-2"}}), R"({"closed":2,"targetIds":["t-2","t-2"]})"
                                                       "\n"
  );
}

TEST(AnswerLines, Discovery) {
  engine::DiscoveredJob job{
      "lever",         "Acme",         "Platform Engineer",    "post-1",   "https://jobs.lever.co/acme/post-1",
      "Z\xC3\xBCrich", "Build things", "2026-12-01T00:00:00Z", "lever_api"};
  EXPECT_EQ(
      answer_line(DiscoveryAnswer{"lever", {job}}),
      R"({"provider":"lever","jobs":[{"provider":"lever","company":"Acme","role":"Platform Engineer",)"
      R"("externalJobId":"post-1","authoritativeUrl":"https://jobs.lever.co/acme/post-1","location":"Z\u00fcrich",)"
      R"("description":"Build things","updatedAt":"2026-12-01T00:00:00Z","source":"lever_api",)"
      R"("canonicalKey":"lever:acme:post-1"}]})"
      "\n"
  );
  EXPECT_EQ(
      answer_line(DiscoveryAnswer{"greenhouse", {}}), R"({"provider":"greenhouse","jobs":[]})"
                                                      "\n"
  );
}

}  // namespace
}  // namespace tovrin::control
