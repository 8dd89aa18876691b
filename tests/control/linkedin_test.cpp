// The LinkedIn branch of inspect and execute through tovrin-control, against
// LinkedIn's job pages and an employer's form on their own host names.
#include <algorithm>

#include "control/sites/board_runs.h"
#include "control/sites/linkedin.h"
#include "control_fixture.h"

namespace tovrin::control::testing {
namespace {

// Sends inspect and execute requests to the control program and checks its JSON answers against
// what the sites recorded and which browser tabs stayed open. Each request carries a target id,
// and a run that stops for a person leaves a tab whose window name contains that id; the fixture
// finds, reads and closes that tab by it. The job number in the URL picks the page, and so the
// behaviour under test. Whether an application went out is judged from the requests the sites
// received, not from the answer alone. A test that runs the same target twice closes the kept tab
// in between, so that the later checks speak for the second run.
const json::Value kProfile = {
    {"full_name", "Ada Lovelace"},
    {"primary_email", "ada@example.com"},
    {"unknown_personal_legal_policy", "needs_human_never_guess"}};

// Copies a JSON array of strings into a vector, so that one expectation compares the whole list,
// its order and its length.
std::vector<std::string> texts(const json::Value& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

// Fixture with two ways to execute: execute() sends the short kProfile, while execute_as() takes a
// profile from applicant(), which also carries a resume and, if wanted, verified answers. The
// remaining helpers read back what was sent and what was left open.
class LinkedIn : public ControlTest {
 protected:
  static void SetUpTestSuite() {
    // The base class goes first: the installs below dereference sites_, which this class never
    // sets itself.
    ControlTest::SetUpTestSuite();
    install_linkedin_site(sites_->linkedin);
    // Employer forms are installed on both hosts because job 1015 leads to Greenhouse and job 1016
    // to Lever.
    install_employer_form(sites_->greenhouse);
    install_employer_lever_form(sites_->lever);
  }

  // The verified profile of the board pages, as the desktop sends it for a
  // job in Austin at Acme Corp; `answers` are the person's verified answers
  // to the questions a first run named.
  json::Value applicant(const std::vector<std::pair<std::string, std::string>>& answers = {}) {
    // The documents are written into the test's directory before the profile names resume.pdf
    // there; the dialogs are later expected to hold that same file name.
    write_board_documents(dir_.path());
    json::Value profile = board_profile(dir_.path() / "resume.pdf");
    // Without answers the key is not set here at all, which is how a first run is made; a second
    // run differs from it only by this list.
    if (!answers.empty()) {
      json::Value verified = json::Value::array();
      // Each pair becomes one verified entry of global scope. The pair of the C++ question and
      // "12" gives a questionKey with the question's full text and the answer "12", a string and
      // not a number.
      for (const auto& [question, answer] : answers)
        verified.push_back({{"questionKey", question}, {"answer", answer}, {"verified", true}, {"scope", "global"}});
      profile["verifiedApplicationAnswers"] = verified;
    }
    BoardPage page;
    page.location = "Austin, Texas, United States";
    return request_profile(profile, page);
  }
  // approvedTargetId repeats targetId, so the approval sent is for the very job being executed.
  // Tests that need a resume or verified answers use this instead of execute().
  ControlRun execute_as(const std::string& target, const std::string& url, const json::Value& profile) {
    return run_request(
        "--execute-application",
        {{"targetId", target}, {"authoritativeUrl", url}, {"profile", profile}, {"approvedTargetId", target}}
    );
  }
  // The values the dialog of `job` sent, or null when nothing was sent.
  json::Value sent_values(const std::string& job) {
    // Bodies that do not parse, or that carry no "values", are passed over. Job 1001 posts
    // {"job":"1001","follow":false}, so this returns null for it although it was sent; use
    // submissions() for such dialogs. The first match wins, so a repeated submission would not
    // show here.
    for (const auto& body : submissions()) {
      auto sent = json::parse(body);
      if (sent && sent->contains("values") && (*sent)["job"] == job) return (*sent)["values"];
    }
    return nullptr;
  }
  // What the dialog kept for a person holds, read from its kept tab.
  json::Value kept_values(const std::string& target) {
    // No kept tab gives null, so callers must check for an object before they read keys from the
    // result.
    auto tab = handoff_tab(target);
    if (!tab) return nullptr;
    // Values of earlier steps are read from the data-held attribute of the host element, and those
    // of the dialog now open are laid over them, so for a key found in both the open dialog wins.
    // With no dialog open, the held values come back alone.
    auto values = tab->evaluate(
        std::string("() => { const held = JSON.parse(document.getElementById('host').dataset.held || '{}');"
                    " const d = document.querySelector(\"[role='dialog']\");"
                    " return Object.assign(held, d ? (") +
        kDialogValues + ")(d) : {}); }"
    );
    // A failed evaluation gives null too, the same result as a missing tab.
    return values ? *values : json::Value(nullptr);
  }

  // Unlike execute(), this sends no approvedTargetId: the inspections here answer without an
  // approval.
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
  // The name must match in full, so a target that is merely the beginning of another never finds
  // the other's tab. An empty result means no tab was kept, which several tests expect after a
  // finished run.
  std::optional<cdp::Page> handoff_tab(const std::string& target) {
    for (auto& page : tabs()) {
      if (window_name(page) == "tovrin-handoff:" + target) return page;
    }
    return std::nullopt;
  }
  // Does nothing when no tab was kept, so loops can call it after each row, whatever the outcome
  // was. The result of closing is dropped because this is cleanup and not a check.
  void close_handoff(const std::string& target) {
    if (auto tab = handoff_tab(target)) (void)tab->close();
  }
  // Gathers the bodies posted to /record/submit on the LinkedIn site only. An application sent
  // through an employer's form does not appear here; those tests look at the other sites or at the
  // receipt.
  std::vector<std::string> submissions() {
    std::vector<std::string> bodies;
    for (const auto& request : sites().linkedin.requests()) {
      if (request.path == "/record/submit") bodies.push_back(request.body);
    }
    return bodies;
  }
};

// Job 1099 ends at the login page. Inspection and execution must give the same reason and report
// no fields, and the tab must stay where the person can sign in.
TEST_F(LinkedIn, SignedOutKeepsTheTabForTheUser) {
  auto inspected = inspect("li-out", "https://www.linkedin.com/jobs/view/1099/?trk=x");
  ASSERT_EQ(inspected.status(), 0) << inspected.err();
  const auto answer = inspected.answer();
  EXPECT_EQ(answer["provider"], "linkedin");
  // The address is reduced to the job itself: the trailing slash and "?trk=x" are gone, which
  // leaves /jobs/view/1099.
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

  // The tab from the inspection is still open here, so this execution starts with a hand-off for
  // the same target already in the browser.
  auto executed = execute("li-out", "https://www.linkedin.com/jobs/view/1099/");
  ASSERT_EQ(executed.status(), 0) << executed.err();
  // Compares the raw text up to the hand-off part, which fixes the order of the keys and the null
  // receipt as well. If "handoff" were missing, find() would return npos, the whole output with
  // its closing brace would be compared, and the check would fail.
  EXPECT_EQ(
      executed.out().substr(0, executed.out().find(",\"handoff\"")),
      R"({"state":"needs_human","receipt":null,"humanReasons":["LinkedIn session is not signed in"],)"
      R"("inspectedFields":0,"mappedFields":[],"unknownRequiredFields":[])"
  );
  close_handoff("li-out");
}

// Inspection opens the dialog's first step and never goes further.
TEST_F(LinkedIn, EasyApplyInspectionReadsTheFirstStep) {
  // The job comes from the currentJobId parameter of a search address: 1001 becomes
  // /jobs/view/1001 in the expectations below.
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
  // The submit button is not on the first step, so inspection can report "next" as the way on
  // while no final action is visible, and the plan still counts as ready.
  EXPECT_EQ(answer["finalActionVisible"], false);
  EXPECT_EQ(answer["continuationAction"], "next");
  EXPECT_EQ(answer["receiptRule"], "Only a visible LinkedIn submission confirmation or Applied tracker state counts");
  std::vector<std::string> names;
  for (const auto& field : answer["fields"]) names.push_back(field["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"first_name", "last_name", "email"}));
  EXPECT_TRUE(handoff_tab("li-easy"));
  // Opening the dialog must not send anything, even though the tab stays open afterwards.
  EXPECT_TRUE(submissions().empty());
  close_handoff("li-easy");
}

// Job 1006 is applied for on another host. The answer must name the employer's own address and not
// the redirect, and execution must go on there to a receipt.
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
  // Closed before executing, so that the last check of this test is about the execution's tab and
  // not this one.
  close_handoff("li-ext");

  auto executed = execute("li-ext", "https://www.linkedin.com/jobs/view/1006/");
  ASSERT_EQ(executed.status(), 0) << executed.err();
  EXPECT_EQ(executed.answer()["state"], "receipt_verified") << executed.out();
  EXPECT_FALSE(handoff_tab("li-ext"));
}

// Two ways to end as "unavailable": job 1005 is closed, and job 1010 has no application action.
// Neither asks for a person.
TEST_F(LinkedIn, ClosedListingsAndPagesWithoutAnAction) {
  auto inspected = inspect("li-closed", "https://www.linkedin.com/jobs/view/1005");
  ASSERT_EQ(inspected.status(), 0) << inspected.err();
  EXPECT_EQ(inspected.answer()["applicationMode"], "unavailable");
  EXPECT_EQ(
      texts(inspected.answer()["humanReasons"]),
      std::vector<std::string>{"LinkedIn listing is no longer accepting applications"}
  );
  close_handoff("li-closed");

  // Taken after the inspection's tab was told to close, so the comparison below concerns what the
  // execution opened.
  const auto before = tab_ids();
  auto executed = execute("li-closed", "https://www.linkedin.com/jobs/view/1005");
  ASSERT_EQ(executed.status(), 0) << executed.err();
  // The complete output is compared, newline included, which also proves that no "handoff" key is
  // present for a closed listing.
  EXPECT_EQ(
      executed.out(), R"({"state":"unavailable","receipt":null,"humanReasons":["LinkedIn listing is no longer )"
                      R"(accepting applications"],"inspectedFields":0,"mappedFields":[],)"
                      R"("unknownRequiredFields":[]})"
                      "\n"
  );
  // Polled, because the browser may take a moment to drop a closed tab from its list.
  EXPECT_TRUE(eventually([&] { return tabs_opened_since(before).empty(); }));

  // A form on the job page is not an application action: nothing is filled.
  auto plain = execute("li-plain", "https://www.linkedin.com/jobs/view/1010");
  ASSERT_EQ(plain.status(), 0) << plain.err();
  EXPECT_EQ(plain.answer()["state"], "unavailable");
  EXPECT_EQ(
      texts(plain.answer()["humanReasons"]),
      std::vector<std::string>{"No available LinkedIn application action was found"}
  );
  // A request for /thanks would mean that the form on the job page had been sent, so the request
  // list is searched as well as the state.
  for (const auto& request : sites().linkedin.requests()) EXPECT_NE(request.path, "/jobs/view/1010/thanks");
}

// Three steps: contact details, "Review", then the submit; the "Follow" box
// is unchecked first, and the closed dialog's confirmation is the receipt.
TEST_F(LinkedIn, EasyApplyWalksTheStepsAndSubmits) {
  // The tabs are noted before the run, so that the last line can show that a finished application
  // leaves none behind.
  const auto before = tab_ids();
  auto executed = execute("li-walk", "https://www.linkedin.com/jobs/view/1001");
  ASSERT_EQ(executed.status(), 0) << executed.err();
  const auto answer = executed.answer();
  ASSERT_EQ(answer["state"], "receipt_verified") << executed.out();
  EXPECT_EQ(answer["receipt"]["authority"], "linkedin");
  EXPECT_EQ(answer["receipt"]["proofUrl"], "https://www.linkedin.com/jobs/view/1001/post-apply/");
  EXPECT_EQ(answer["inspectedFields"], 4);  // three contact fields and the box
  // The Follow box is among the 4 inspected fields but not among the mapped ones, since no profile
  // value fills it.
  EXPECT_EQ(texts(answer["mappedFields"]), (std::vector<std::string>{"first_name", "last_name", "email"}));
  // Comparing the whole list shows that the application went out exactly once, and with the box
  // unticked.
  EXPECT_EQ(submissions(), std::vector<std::string>{R"({"job":"1001","follow":false})"});
  EXPECT_TRUE(eventually([&] { return tabs_opened_since(before).empty(); }));
}

// A dialog that disappears is no proof by itself; for job 1007 a confirmation follows, so the run
// ends with a receipt and keeps no tab.
TEST_F(LinkedIn, DialogThatClosesOntoAConfirmationVerifies) {
  auto executed = execute("li-close", "https://www.linkedin.com/jobs/view/1007");
  ASSERT_EQ(executed.status(), 0) << executed.err();
  EXPECT_EQ(executed.answer()["state"], "receipt_verified") << executed.out();
  EXPECT_FALSE(handoff_tab("li-close"));
}

TEST_F(LinkedIn, DoubtfulDialogsAreLeftToAPerson) {
  // "kept" is checked twice per row: in the browser, for the tab, and in the answer, for the
  // "handoff" key. The two must agree, or a person would be pointed at a tab that is not there.
  struct Row {
    std::string job;
    std::string state;
    std::string reason;
    bool kept;
  };
  // Job 1002 stays on its step and job 1003 goes on past the step limit; both were begun, so their
  // tabs are kept. Job 1004 offers no clear apply action, so it is "unavailable" and leaves
  // nothing to continue.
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

// LinkedIn's dialogs as LinkedIn draws them, each run as a person would:
// a first run fills every field the profile answers and stops for the one
// question it cannot, in the page's words; a second run with the person's
// verified answer goes out with exactly those values, the approved resume
// and the company not followed. What cannot be sent right is never sent.
TEST_F(LinkedIn, DialogsAsLinkedInDrawsThem) {
  // Used both as the reason expected from the first run and as the key of the answer given to the
  // second, so the reason must repeat the page's wording exactly for the answer to match.
  const std::string question = "How many years of work experience do you have with C++?";
  // The values that the profile alone supplies. The first run must leave them in the kept dialog,
  // and the second must send them.
  const json::Value known = {
      {"first", "Ada"},
      {"last", "Lovelace"},
      {"email", "ada@example.com"},
      {"phone", "+1 512 555 0100"},
      {"resume", "resume.pdf"}};
  // Five known values and four more make the nine that a completed dialog must send. The
  // comparison is for equality, so an extra or a missing key fails it. "follow" is a boolean while
  // the others are strings.
  json::Value sent = known;
  sent["years_cpp"] = "12";
  sent["authorized"] = "Yes";
  sent["sponsorship"] = "No";
  sent["follow"] = false;
  // One row covers up to two runs of the same job: the first without verified answers, the second
  // with the answer to the question.
  struct DialogRow {
    std::string job;
    std::string first_state;
    std::vector<std::string> first_reasons;
    std::string second_state;  // empty: no second run
    std::vector<std::string> second_reasons;
  };
  const std::string resume = "the approved resume could not be attached";
  const std::string follow = "the Follow box could not be unticked; untick it before submitting";
  // Jobs 1011 and 1012 need just the answer. Job 1013 stops at the resume, which an answer cannot
  // mend, so it has no second run. Job 1014 shows its Follow trouble only in the second run,
  // because the first stops at the question.
  const DialogRow rows[] = {
      {"1011", "needs_human", {question}, "receipt_verified", {}},
      {"1012", "needs_human", {question}, "receipt_verified", {}},
      {"1013", "needs_human", {resume}, "", {}},
      {"1014", "needs_human", {question}, "needs_human", {follow}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.job);
    const std::string target = "li-dialog-" + row.job;
    const std::string url = "https://www.linkedin.com/jobs/view/" + row.job + "/";
    auto first = execute_as(target, url, applicant());
    ASSERT_EQ(first.status(), 0) << first.err();
    auto answer = first.answer();
    EXPECT_EQ(answer["state"], row.first_state) << first.out();
    EXPECT_EQ(texts(answer["humanReasons"]), row.first_reasons) << first.out();
    ASSERT_TRUE(answer.contains("handoff"));
    ASSERT_TRUE(answer.contains("filledFields"));
    EXPECT_FALSE(answer["filledFields"].empty());
    EXPECT_TRUE(sent_values(row.job).is_null());
    // The step left for the person holds every value the profile gave.
    const auto held = kept_values(target);
    // Null here means no tab or a failed read; stopping now keeps the key lookups below from
    // running on something that is not an object.
    ASSERT_TRUE(held.is_object()) << held;
    // Only the known keys are compared, so the dialog may hold others. The resume is skipped for
    // job 1013, where attaching it is the very thing that failed.
    for (const auto& [key, value] : known.items()) {
      if (row.job == "1013" && key == "resume") continue;
      EXPECT_EQ(held.value(key, json::Value()), value) << key;
    }
    // The two yes/no answers must come from the profile already in the first run; job 1013 is left
    // out because it stops for the resume and not for the question.
    if (row.first_reasons == std::vector<std::string>{question}) {
      EXPECT_EQ(held.value("authorized", json::Value()), "Yes");
      EXPECT_EQ(held.value("sponsorship", json::Value()), "No");
    }
    // Closed before the second run, so that a tab found afterwards can only be that run's own.
    close_handoff(target);
    if (row.second_state.empty()) continue;

    auto second = execute_as(target, url, applicant({{question, "12"}}));
    ASSERT_EQ(second.status(), 0) << second.err();
    answer = second.answer();
    EXPECT_EQ(answer["state"], row.second_state) << second.out();
    EXPECT_EQ(texts(answer["humanReasons"]), row.second_reasons) << second.out();
    if (row.second_state == "receipt_verified") {
      EXPECT_EQ(answer["receipt"]["successText"], "application sent") << second.out();
      EXPECT_EQ(sent_values(row.job), sent) << second.out();
      EXPECT_FALSE(handoff_tab(target));
    } else {
      // With the box still ticked, the run must stop short of submitting and keep the tab,
      // although every question has its answer by now.
      EXPECT_TRUE(sent_values(row.job).is_null()) << "sent with the company followed";
      EXPECT_TRUE(handoff_tab(target));
    }
    close_handoff(target);
  }
}

// Inspection reads the first step of either dialog, its step button by the
// name LinkedIn gives it or the words it shows, and says that what follows
// is seen only when the application runs.
TEST_F(LinkedIn, InspectionReadsEitherDialogsFirstStep) {
  // The two jobs carry the two forms of the dialog, and the answers expected from them are
  // identical.
  for (const std::string job : {"1011", "1012"}) {
    SCOPED_TRACE(job);
    const std::string target = "li-first-" + job;
    // The count before the inspection is compared with the count after it, so the check holds
    // whatever has been recorded already.
    const auto sent_before = submissions().size();
    // Built by hand because inspect() sends kProfile, which has no phone number, and the fourth
    // value expected below is one.
    auto inspected = run_request(
        "--inspect-application", {{"targetId", target},
                                  {"authoritativeUrl", "https://www.linkedin.com/jobs/view/" + job},
                                  {"profile", applicant()}}
    );
    ASSERT_EQ(inspected.status(), 0) << inspected.err();
    const auto answer = inspected.answer();
    EXPECT_EQ(answer["applicationMode"], "linkedin_easy_apply");
    EXPECT_EQ(answer["ready"], true) << inspected.out();
    EXPECT_EQ(answer["continuationAction"], "next");
    EXPECT_EQ(answer["finalActionVisible"], false);
    EXPECT_EQ(
        texts(answer["stepsNotInspected"]),
        std::vector<std::string>{
            "LinkedIn Easy Apply steps after the first are not inspected before the application runs"}
    );
    // These are the values planned for the fields, in the order of the page. The resume and the
    // questions are absent because later steps hold them.
    std::vector<std::string> values;
    for (const auto& field : answer["fields"]) values.push_back(field["value"]);
    EXPECT_EQ(values, (std::vector<std::string>{"Ada", "Lovelace", "ada@example.com", "+1 512 555 0100"}));
    EXPECT_EQ(submissions().size(), sent_before);
    close_handoff(target);
  }
}

// The apply button that leaves for the employer's site goes through
// LinkedIn's safety notice to the employer's own form, which is filled and
// sent there.
TEST_F(LinkedIn, CompanySiteButtonLeadsToTheEmployersForm) {
  // sent_to is the path the employer's form posts to. It need not extend apply_url directly: job
  // 1016 applies at /acme/1016 but posts to /acme/1016/apply/thanks.
  struct SiteRow {
    std::string job;
    std::string apply_url;
    std::string provider;
    std::string sent_to;
  };
  const SiteRow rows[] = {
      {"1015", "https://boards.greenhouse.io/acme/jobs/1015", "greenhouse", "/acme/jobs/1015/thanks"},
      {"1016", "https://jobs.lever.co/acme/1016", "lever", "/acme/1016/apply/thanks"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.job);
    const std::string target = "li-site-" + row.job;
    const std::string url = "https://www.linkedin.com/jobs/view/" + row.job + "/";
    auto inspected = inspect(target, url);
    ASSERT_EQ(inspected.status(), 0) << inspected.err();
    EXPECT_EQ(inspected.answer()["applicationMode"], "external_ats") << inspected.out();
    EXPECT_EQ(inspected.answer()["applyUrl"], row.apply_url);
    EXPECT_EQ(inspected.answer()["executionProvider"], row.provider);
    EXPECT_EQ(inspected.answer()["ready"], true) << inspected.out();
    close_handoff(target);

    const auto before = tab_ids();
    auto executed = execute(target, url);
    ASSERT_EQ(executed.status(), 0) << executed.err();
    EXPECT_EQ(executed.answer()["state"], "receipt_verified") << executed.out();
    // The recorded requests of the employer's site are searched for that path, so a receipt
    // without a real submission there would not pass.
    const auto& site = row.provider == "lever" ? sites().lever : sites().greenhouse;
    const auto requests = site.requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const auto& r) { return r.path == row.sent_to; }));
    EXPECT_TRUE(eventually([&] { return tabs_opened_since(before).empty(); }));
  }

  // A notice that leads nowhere leaves the job to the person, the tab kept.
  auto stuck = execute("li-site-1017", "https://www.linkedin.com/jobs/view/1017/");
  ASSERT_EQ(stuck.status(), 0) << stuck.err();
  EXPECT_EQ(stuck.answer()["state"], "needs_human") << stuck.out();
  EXPECT_EQ(
      texts(stuck.answer()["humanReasons"]),
      std::vector<std::string>{"LinkedIn job applies on the company's site, which could not be opened"}
  );
  EXPECT_TRUE(handoff_tab("li-site-1017"));
  close_handoff("li-site-1017");
}

}  // namespace
}  // namespace tovrin::control::testing
