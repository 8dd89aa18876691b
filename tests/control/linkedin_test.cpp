// The LinkedIn branch of inspect and execute through tovrin-control, against
// LinkedIn's job pages and an employer's form on their own host names.
#include <algorithm>

#include "control/sites/linkedin.h"
#include "control_fixture.h"

namespace tovrin::control::testing {
namespace {

const json::Value kProfile = {
    {"full_name", "Ada Lovelace"},
    {"primary_email", "ada@example.com"},
    {"unknown_personal_legal_policy", "needs_human_never_guess"}};

std::vector<std::string> texts(const json::Value& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

class LinkedIn : public ControlTest {
 protected:
  static void SetUpTestSuite() {
    ControlTest::SetUpTestSuite();
    install_linkedin_site(sites_->linkedin);
    install_employer_form(sites_->greenhouse);
  }

  ControlRun inspect(const std::string& target, const std::string& url) {
    return run_request(
        "--inspect-application", {{"targetId", target}, {"authoritativeUrl", url}, {"profile", kProfile}}
    );
  }
  ControlRun execute(const std::string& target, const std::string& url) {
    return run_request(
        "--execute-application",
        {{"targetId", target}, {"authoritativeUrl", url}, {"profile", kProfile}, {"approvedTargetId", target}}
    );
  }
  std::optional<cdp::Page> handoff_tab(const std::string& target) {
    for (auto& page : tabs()) {
      if (window_name(page) == "tovrin-handoff:" + target) return page;
    }
    return std::nullopt;
  }
  void close_handoff(const std::string& target) {
    if (auto tab = handoff_tab(target)) (void)tab->close();
  }
  std::vector<std::string> submissions() {
    std::vector<std::string> bodies;
    for (const auto& request : sites().linkedin.requests()) {
      if (request.path == "/record/submit") bodies.push_back(request.body);
    }
    return bodies;
  }
};

TEST_F(LinkedIn, SignedOutKeepsTheTabForTheUser) {
  auto inspected = inspect("li-out", "https://www.linkedin.com/jobs/view/1099/?trk=x");
  ASSERT_EQ(inspected.status(), 0) << inspected.err();
  const auto answer = inspected.answer();
  EXPECT_EQ(answer["provider"], "linkedin");
  EXPECT_EQ(answer["authoritativeUrl"], "https://www.linkedin.com/jobs/view/1099");
  EXPECT_EQ(answer["externalJobId"], "1099");
  EXPECT_EQ(answer["applicationMode"], "signed_out");
  EXPECT_EQ(answer["applyUrl"], "");
  EXPECT_EQ(texts(answer["humanReasons"]), std::vector<std::string>{"LinkedIn session is not signed in"});
  EXPECT_EQ(answer["ready"], false);
  EXPECT_TRUE(answer["fields"].empty());
  EXPECT_TRUE(answer["loadedUrl"].get<std::string>().starts_with("https://www.linkedin.com/login"));
  auto tab = handoff_tab("li-out");
  ASSERT_TRUE(tab);
  EXPECT_TRUE(tab->url().starts_with("https://www.linkedin.com/login"));

  auto executed = execute("li-out", "https://www.linkedin.com/jobs/view/1099/");
  ASSERT_EQ(executed.status(), 0) << executed.err();
  EXPECT_EQ(
      executed.out().substr(0, executed.out().find(",\"handoff\"")),
      R"({"state":"needs_human","receipt":null,"humanReasons":["LinkedIn session is not signed in"],)"
      R"("inspectedFields":0,"mappedFields":[],"unknownRequiredFields":[])"
  );
  close_handoff("li-out");
}

// Inspection opens the dialog's first step and never goes further.
TEST_F(LinkedIn, EasyApplyInspectionReadsTheFirstStep) {
  auto inspected = inspect("li-easy", "https://www.linkedin.com/jobs/search/?currentJobId=1001&keywords=x");
  ASSERT_EQ(inspected.status(), 0) << inspected.err();
  const auto answer = inspected.answer();
  EXPECT_EQ(answer["applicationMode"], "linkedin_easy_apply");
  EXPECT_EQ(answer["applyUrl"], "https://www.linkedin.com/jobs/view/1001/apply/?openSDUIApplyFlow=true");
  EXPECT_EQ(answer["formUrl"], answer["applyUrl"]);
  EXPECT_EQ(answer["authoritativeUrl"], "https://www.linkedin.com/jobs/view/1001");
  EXPECT_EQ(answer["executionUrl"], "https://www.linkedin.com/jobs/view/1001");
  EXPECT_EQ(answer["executionProvider"], "linkedin");
  EXPECT_EQ(answer["inspectedFields"], 3);
  EXPECT_EQ(answer["ready"], true) << inspected.out();
  EXPECT_EQ(answer["finalActionVisible"], false);
  EXPECT_EQ(answer["continuationAction"], "next");
  EXPECT_EQ(answer["receiptRule"], "Only a visible LinkedIn submission confirmation or Applied tracker state counts");
  std::vector<std::string> names;
  for (const auto& field : answer["fields"]) names.push_back(field["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"first_name", "last_name", "email"}));
  EXPECT_TRUE(handoff_tab("li-easy"));
  EXPECT_TRUE(submissions().empty());
  close_handoff("li-easy");
}

TEST_F(LinkedIn, EmployerFormBehindTheSafetyRedirectIsInspectedAndFilled) {
  auto inspected = inspect("li-ext", "https://www.linkedin.com/jobs/view/1006/");
  ASSERT_EQ(inspected.status(), 0) << inspected.err();
  const auto answer = inspected.answer();
  EXPECT_EQ(answer["applicationMode"], "external_ats");
  EXPECT_EQ(answer["applyUrl"], "https://boards.greenhouse.io/acme/jobs/1006");
  EXPECT_EQ(answer["executionUrl"], "https://boards.greenhouse.io/acme/jobs/1006");
  EXPECT_EQ(answer["executionProvider"], "greenhouse");
  EXPECT_EQ(answer["provider"], "greenhouse");  // the plan of the employer's form
  EXPECT_EQ(answer["ready"], true) << inspected.out();
  EXPECT_EQ(answer["inspectedFields"], 3);
  EXPECT_EQ(answer["loadedUrl"], "https://boards.greenhouse.io/acme/jobs/1006");
  close_handoff("li-ext");

  auto executed = execute("li-ext", "https://www.linkedin.com/jobs/view/1006/");
  ASSERT_EQ(executed.status(), 0) << executed.err();
  EXPECT_EQ(executed.answer()["state"], "receipt_verified") << executed.out();
  EXPECT_FALSE(handoff_tab("li-ext"));
}

TEST_F(LinkedIn, ClosedListingsAndPagesWithoutAnAction) {
  auto inspected = inspect("li-closed", "https://www.linkedin.com/jobs/view/1005");
  ASSERT_EQ(inspected.status(), 0) << inspected.err();
  EXPECT_EQ(inspected.answer()["applicationMode"], "unavailable");
  EXPECT_EQ(
      texts(inspected.answer()["humanReasons"]),
      std::vector<std::string>{"LinkedIn listing is no longer accepting applications"}
  );
  close_handoff("li-closed");

  const auto before = tab_ids();
  auto executed = execute("li-closed", "https://www.linkedin.com/jobs/view/1005");
  ASSERT_EQ(executed.status(), 0) << executed.err();
  EXPECT_EQ(
      executed.out(), R"({"state":"unavailable","receipt":null,"humanReasons":["LinkedIn listing is no longer )"
                      R"(accepting applications"],"inspectedFields":0,"mappedFields":[],)"
                      R"("unknownRequiredFields":[]})"
                      "\n"
  );
  EXPECT_TRUE(eventually([&] { return tabs_opened_since(before).empty(); }));

  // A form on the job page is not an application action: nothing is filled.
  auto plain = execute("li-plain", "https://www.linkedin.com/jobs/view/1010");
  ASSERT_EQ(plain.status(), 0) << plain.err();
  EXPECT_EQ(plain.answer()["state"], "unavailable");
  EXPECT_EQ(
      texts(plain.answer()["humanReasons"]),
      std::vector<std::string>{"No available LinkedIn application action was found"}
  );
  for (const auto& request : sites().linkedin.requests()) EXPECT_NE(request.path, "/jobs/view/1010/thanks");
}

// Three steps: contact details, "Review", then the submit; the "Follow" box
// is unchecked first, and the closed dialog's confirmation is the receipt.
TEST_F(LinkedIn, EasyApplyWalksTheStepsAndSubmits) {
  const auto before = tab_ids();
  auto executed = execute("li-walk", "https://www.linkedin.com/jobs/view/1001");
  ASSERT_EQ(executed.status(), 0) << executed.err();
  const auto answer = executed.answer();
  ASSERT_EQ(answer["state"], "receipt_verified") << executed.out();
  EXPECT_EQ(answer["receipt"]["authority"], "linkedin");
  EXPECT_EQ(answer["receipt"]["proofUrl"], "https://www.linkedin.com/jobs/view/1001/post-apply/");
  EXPECT_EQ(answer["inspectedFields"], 4);  // three contact fields and the box
  EXPECT_EQ(texts(answer["mappedFields"]), (std::vector<std::string>{"first_name", "last_name", "email"}));
  EXPECT_EQ(submissions(), std::vector<std::string>{R"({"job":"1001","follow":false})"});
  EXPECT_TRUE(eventually([&] { return tabs_opened_since(before).empty(); }));
}

TEST_F(LinkedIn, DialogThatClosesOntoAConfirmationVerifies) {
  auto executed = execute("li-close", "https://www.linkedin.com/jobs/view/1007");
  ASSERT_EQ(executed.status(), 0) << executed.err();
  EXPECT_EQ(executed.answer()["state"], "receipt_verified") << executed.out();
  EXPECT_FALSE(handoff_tab("li-close"));
}

TEST_F(LinkedIn, DoubtfulDialogsAreLeftToAPerson) {
  struct Row {
    std::string job;
    std::string state;
    std::string reason;
    bool kept;
  };
  const Row rows[] = {
      {"1002", "needs_human", "LinkedIn application step did not advance after validated input", true},
      {"1003", "needs_human", "LinkedIn Easy Apply exceeded the bounded step limit", true},
      {"1004", "unavailable", "LinkedIn Easy Apply action is unavailable or ambiguous", false},
  };
  for (const auto& row : rows) {
    const std::string target = "li-" + row.job;
    auto executed = execute(target, "https://www.linkedin.com/jobs/view/" + row.job);
    ASSERT_EQ(executed.status(), 0) << executed.err();
    const auto answer = executed.answer();
    EXPECT_EQ(answer["state"], row.state) << row.job;
    EXPECT_EQ(texts(answer["humanReasons"]), std::vector<std::string>{row.reason}) << row.job;
    EXPECT_EQ(handoff_tab(target).has_value(), row.kept) << row.job;
    EXPECT_EQ(answer.contains("handoff"), row.kept) << row.job;
    close_handoff(target);
  }
}

}  // namespace
}  // namespace tovrin::control::testing
