// Inspect, execute and resume through tovrin-control against job sites on
// their own host names: where the form is found, what is answered, and which
// tabs are closed or kept for a person.
#include <algorithm>

#include "control_fixture.h"

namespace tovrin::control::testing {
namespace {

using ApplicationSteps = ControlTest;

// A form the planner can fill from the profile below.
std::string form(const std::string& action, const std::string& extra = "") {
  return R"(<title>Apply</title><form action=")" + action + R"(" method="get">
    <label for=fn>First name</label><input id=fn name=first_name required>
    <label for=ln>Last name</label><input id=ln name=last_name required>
    <label for=em>Email</label><input id=em name=email type=email required>)" +
         extra + "<button type=submit>Submit application</button></form>";
}

const json::Value kProfile = {
    {"full_name", "Ada Lovelace"},
    {"primary_email", "ada@example.com"},
    {"unknown_personal_legal_policy", "needs_human_never_guess"}};

std::vector<std::string> names(const json::Value& fields) {
  std::vector<std::string> out;
  for (const auto& field : fields) out.push_back(field["name"]);
  return out;
}

const std::vector<std::string> kCore = {"first_name", "last_name", "email"};

struct InspectRow {
  std::string name;
  std::string url;
  std::string form_url;  // "" when no form is expected
  std::string reason;    // a human reason expected, "" for a ready plan
  std::string provider = "generic_hosted";
};

class Steps : public ApplicationSteps {
 protected:
  void SetUp() override {
    ApplicationSteps::SetUp();
    auto& careers = sites().careers;
    careers.page("/", "<title>home</title>");
    careers.page("/jobs/ready", form("/jobs/thanks"));
    careers.page("/jobs/thanks", "<title>Done</title><h1>Thank you for applying!</h1>");
    careers.page("/jobs/missing", form("/jobs/thanks", R"(<div class=application-question>
      <div class=application-label><span class=text>Favourite colour ✱</span></div>
      <input name=colour required></div>)"));
    careers.page("/jobs/none", "<title>Job</title><p>Send your CV by post.</p>");
    careers.page("/jobs/two", form("/jobs/thanks", "<button type=submit>Save draft</button>"));
    careers.page("/jobs/captcha", form("/jobs/thanks", "<p>Please verify you are human.</p>"));
    careers.page(
        "/jobs/button", R"(<title>Job</title><a href="#" id=apply
        onclick="document.getElementById('f').style.display='block'; this.remove(); return false;">Apply</a>
      <div id=f style="display:none">)" +
                            form("/jobs/thanks") + "</div>"
    );
    careers.page(
        "/jobs/framed",
        "<title>Job</title><p>Our form:</p>"
        "<iframe src='https://forms.example.net/embedded' width=800 height=600></iframe>"
    );
    careers.page("/acme-careers", "<title>Careers</title><p>Open roles at Acme</p>");
    careers.page("/confirmation", "<title>Done</title><p>Thank you for applying to Acme.</p>");
    // A board's own confirmation in the company's words, where the form was.
    careers.page(
        "/jobs/sent",
        "<title>Apply</title><div class=ashby-application-form-success-container>"
        "<h2>Platform Engineer</h2><p>You're in the queue; a person reads every word.</p></div>"
    );
    sites().forms.page("/embedded", form("/thanks"));
    sites().lever.page("/acme/123", "<title>Lever job</title><p>A job</p>");
    sites().lever.page("/acme/123/apply", form("/acme/123/thanks"));
    sites().greenhouse.handle("GET", "/acme/jobs/555", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("https://careers.example.com/acme-careers");
    });
    sites().greenhouse_jobs.page("/embed/job_app", form("/embed/thanks"));
  }

  ControlRun inspect(const std::string& target, const std::string& url) {
    return run_request(
        "--inspect-application", {{"targetId", target}, {"authoritativeUrl", url}, {"profile", kProfile}}
    );
  }
  ControlRun execute(
      const std::string& option, const std::string& target, const std::string& url, const std::string& approved
  ) {
    return run_request(
        option, {{"targetId", target}, {"authoritativeUrl", url}, {"profile", kProfile}, {"approvedTargetId", approved}}
    );
  }
  bool has_tab_at(const std::string& url) {
    auto all = tabs();
    return std::any_of(all.begin(), all.end(), [&](const cdp::Page& page) { return page.url() == url; });
  }
  std::size_t requests_for(FixtureSite& site, const std::string& path) {
    auto log = site.requests();
    return std::count_if(log.begin(), log.end(), [&](const auto& r) { return r.path == path; });
  }

  // Inspects the row's target in a run of its own and checks the answer and
  // what became of the tab.
  void check_inspection(const InspectRow& row) {
    const auto before = tab_ids();
    auto inspected = inspect("t-" + row.name, row.url);
    ASSERT_EQ(inspected.status(), 0) << inspected.err();
    const auto answer = inspected.answer();
    EXPECT_EQ(answer["targetId"], "t-" + row.name);
    EXPECT_EQ(answer["provider"], row.provider);
    EXPECT_EQ(answer["authoritativeUrl"], row.url);
    EXPECT_EQ(answer["formUrl"], row.form_url);
    const bool not_ready = row.name == "not ready";
    const bool ready = row.reason.empty() && !not_ready;
    EXPECT_EQ(answer["ready"], ready);
    if (!row.reason.empty()) {
      EXPECT_EQ(answer["humanReasons"], json::Value({row.reason}));
    }
    if (not_ready) {
      EXPECT_EQ(answer["unknownRequiredFields"], json::Value({"Favourite colour"}));
    }
    if (!row.form_url.empty()) {
      auto fields = answer["inspectedFields"].get<int>();
      EXPECT_GE(fields, 3);
      EXPECT_EQ(names(answer["fields"]), kCore);
      EXPECT_EQ(answer["fields"][0]["value"], "Ada");
    } else {
      EXPECT_EQ(answer["inspectedFields"], 0);
    }
    if (ready) {
      // A ready form's new tab is closed and nothing is handed off.
      EXPECT_FALSE(answer.contains("handoff"));
      EXPECT_TRUE(eventually([&] { return tabs_opened_since(before).empty(); }));
    } else {
      ASSERT_TRUE(answer.contains("handoff"));
      EXPECT_EQ(answer["handoff"]["targetId"], "t-" + row.name);
      EXPECT_EQ(answer["handoff"]["tabUrl"], answer["loadedUrl"]);
      EXPECT_EQ(answer["handoff"]["state"], "waiting_for_user");
      EXPECT_EQ(tabs_opened_since(before).size(), 1u);
      EXPECT_TRUE(has_tab_at(answer["loadedUrl"]));
    }
    // Keys after the plan's, in the order built.
    const std::string line = inspected.out();
    EXPECT_LT(line.find("\"ready\":"), line.find("\"inspectedFields\":"));
    EXPECT_LT(line.find("\"inspectedFields\":"), line.find("\"loadedUrl\":"));
    EXPECT_LT(line.find("\"loadedUrl\":"), line.find("\"formUrl\":"));
  }
};

TEST_F(Steps, InspectFindsTheFormWhereverTheSiteShowsIt) {
  const InspectRow rows[] = {
      // Loaded as given: the query stays (a board's embed needs its own).
      {"ready", "https://careers.example.com/jobs/ready?src=x", "https://careers.example.com/jobs/ready?src=x", ""},
      {"apply button", "https://careers.example.com/jobs/button", "https://careers.example.com/jobs/button", ""},
      {"cross-site frame", "https://careers.example.com/jobs/framed", "https://forms.example.net/embedded", ""},
      {"lever", "https://jobs.lever.co/acme/123/", "https://jobs.lever.co/acme/123/apply", "", "lever"},
      {"greenhouse embed", "https://boards.greenhouse.io/acme/jobs/555",
       "https://job-boards.greenhouse.io/embed/job_app?for=acme&token=555", "", "greenhouse"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    check_inspection(row);
  }
  // The Lever form address is asked for once, "/" not doubled.
  EXPECT_EQ(requests_for(sites().lever, "/acme/123/apply"), 1u);
  EXPECT_EQ(requests_for(sites().lever, "/acme/123//apply"), 0u);
}

// Whatever a person must resolve keeps the tab, marked for the target.
TEST_F(Steps, InspectHandsOffWhatAPersonMustResolve) {
  const InspectRow rows[] = {
      {"not ready", "https://careers.example.com/jobs/missing", "https://careers.example.com/jobs/missing", ""},
      {"challenge", "https://careers.example.com/jobs/captcha", "https://careers.example.com/jobs/captcha",
       "captcha or human verification"},
      {"no form", "https://careers.example.com/jobs/none", "", "authoritative application form is not exposed"},
      {"two submits", "https://careers.example.com/jobs/two", "", "authoritative application form is not exposed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    check_inspection(row);
  }
}

TEST_F(Steps, InspectRefusesWhatItCannotLoad) {
  const auto before = tab_ids();
  auto plain = inspect("t-http", "http://careers.example.com/jobs/ready");
  EXPECT_EQ(plain.status(), 1);
  EXPECT_EQ(plain.out(), "");
  EXPECT_EQ(plain.err(), "Application inspection requires an authoritative HTTPS URL\n");

  auto refused = inspect("t-refused", "https://refused.example.com/jobs/1");
  EXPECT_EQ(refused.status(), 1);
  EXPECT_EQ(refused.out(), "");
  EXPECT_EQ(refused.err(), "Application page could not be loaded\n");
  // The tab the run opened is closed after the failure too.
  EXPECT_TRUE(eventually([&] { return tabs_opened_since(before).empty(); }));
}

// Ten tabs wait: an eleventh target is answered without a tab, while a
// target that has one is inspected in it.
TEST_F(Steps, TenWaitingTabsAreTheLimit) {
  std::vector<cdp::Page> waiting;
  for (int i = 0; i < 10; ++i) {
    waiting.push_back(open("https://careers.example.com/"));
    mark(waiting.back(), "cap-" + std::to_string(i));
  }
  const auto before = tab_ids();
  auto refused = inspect("cap-new", "https://careers.example.com/jobs/ready");
  ASSERT_EQ(refused.status(), 0) << refused.err();
  EXPECT_EQ(
      refused.out(),
      R"({"targetId":"cap-new","provider":"generic_hosted","authoritativeUrl":"https://careers.example.com/jobs/ready",)"
      R"("fields":[],"unknownRequiredFields":[],"humanReasons":["Ten application handoff tabs are already waiting; )"
      R"(complete or close one before continuing"],"ready":false,"inspectedFields":0,)"
      R"("loadedUrl":"https://careers.example.com/jobs/ready","formUrl":"","handoffCapacityReached":true})"
      "\n"
  );
  EXPECT_EQ(tabs_opened_since(before), std::vector<std::string>{});

  auto executed = execute("--execute-application", "cap-new", "https://careers.example.com/jobs/ready", "cap-new");
  ASSERT_EQ(executed.status(), 0) << executed.err();
  EXPECT_EQ(
      executed.out(),
      R"({"state":"needs_human","receipt":null,"humanReasons":["Ten application handoff tabs are already )"
      R"(waiting; complete or close one before continuing"],"handoffCapacityReached":true,"inspectedFields":0,)"
      R"("mappedFields":[],"unknownRequiredFields":[]})"
      "\n"
  );

  auto reused = inspect("cap-3", "https://careers.example.com/jobs/ready");
  ASSERT_EQ(reused.status(), 0) << reused.err();
  EXPECT_EQ(reused.answer()["ready"], true);
  EXPECT_EQ(tabs_opened_since(before), std::vector<std::string>{});
  EXPECT_TRUE(eventually([&] { return waiting[3].url() == "https://careers.example.com/jobs/ready"; }));
}

TEST_F(Steps, ExecuteVerifiesOrHandsOff) {
  const auto before = tab_ids();
  auto mismatch = execute("--execute-application", "e-1", "https://careers.example.com/jobs/ready", "e-2");
  EXPECT_EQ(mismatch.status(), 1);
  EXPECT_EQ(mismatch.err(), "Final submission approval does not match this target\n");

  auto verified = execute("--execute-application", "e-1", "https://careers.example.com/jobs/ready", "e-1");
  ASSERT_EQ(verified.status(), 0) << verified.err();
  auto answer = verified.answer();
  EXPECT_EQ(answer["state"], "receipt_verified");
  EXPECT_EQ(answer["receipt"]["targetId"], "e-1");
  EXPECT_EQ(answer["receipt"]["successText"], "thank you for applying");
  EXPECT_EQ(answer["receipt"]["proofUrl"].get<std::string>().rfind("https://careers.example.com/jobs/thanks", 0), 0u);
  EXPECT_EQ(answer["mappedFields"], json::Value(kCore));
  EXPECT_EQ(answer["inspectedFields"], 3);
  EXPECT_FALSE(answer.contains("handoff"));
  EXPECT_TRUE(eventually([&] { return tabs_opened_since(before).empty(); }));
  EXPECT_EQ(requests_for(sites().careers, "/jobs/thanks"), 1u);

  auto waiting = execute("--execute-application", "e-3", "https://careers.example.com/jobs/missing", "e-3");
  ASSERT_EQ(waiting.status(), 0) << waiting.err();
  answer = waiting.answer();
  EXPECT_EQ(answer["state"], "needs_human");
  EXPECT_EQ(answer["humanReasons"], json::Value({"Favourite colour"}));
  EXPECT_EQ(answer["unknownRequiredFields"], json::Value({"Favourite colour"}));
  EXPECT_EQ(answer["handoff"]["targetId"], "e-3");
  EXPECT_EQ(tabs_opened_since(before).size(), 1u);
  EXPECT_EQ(requests_for(sites().careers, "/jobs/thanks"), 1u);
}

TEST_F(Steps, ResumeFindsItsTabOrSaysItIsGone) {
  auto gone = execute("--resume-application-handoff", "r-0", "https://careers.example.com/jobs/ready", "r-0");
  ASSERT_EQ(gone.status(), 0) << gone.err();
  EXPECT_EQ(
      gone.out(), R"({"state":"needs_human","receipt":null,"humanReasons":["The application handoff tab is )"
                  R"(no longer open"],"handoffMissing":true})"
                  "\n"
  );

  auto mismatch = execute("--resume-application-handoff", "r-0", "https://careers.example.com/jobs/ready", "r-9");
  EXPECT_EQ(mismatch.status(), 1);
  EXPECT_EQ(mismatch.err(), "Resume approval does not match this target\n");

  // The person finished: the confirmation at another address is the
  // receipt, nothing is filled, the tab is closed.
  cdp::Page done = open("https://careers.example.com/confirmation");
  mark(done, "r-1");
  auto verified = execute("--resume-application-handoff", "r-1", "https://careers.example.com/jobs/ready", "r-1");
  ASSERT_EQ(verified.status(), 0) << verified.err();
  EXPECT_EQ(verified.answer()["state"], "receipt_verified");
  EXPECT_EQ(verified.answer()["receipt"]["proofUrl"], "https://careers.example.com/confirmation");
  EXPECT_EQ(requests_for(sites().careers, "/jobs/ready"), 0u);
  EXPECT_TRUE(eventually([&] { return done.is_closed() || !has_tab_at("https://careers.example.com/confirmation"); }));

  // The board's success container on the target's own address: the
  // application was sent; nothing is filled or sent again.
  cdp::Page sent = open("https://careers.example.com/jobs/sent");
  mark(sent, "r-3");
  auto confirmed = execute("--resume-application-handoff", "r-3", "https://careers.example.com/jobs/sent", "r-3");
  ASSERT_EQ(confirmed.status(), 0) << confirmed.err();
  EXPECT_EQ(confirmed.answer()["state"], "receipt_verified") << confirmed.out();
  EXPECT_EQ(confirmed.answer()["receipt"]["successText"], "application submitted");
  EXPECT_EQ(confirmed.answer()["receipt"]["proofUrl"], "https://careers.example.com/jobs/sent");

  // Still a required answer missing: kept and marked again.
  cdp::Page form_tab = open("https://careers.example.com/jobs/missing");
  mark(form_tab, "r-2");
  auto waiting = execute("--resume-application-handoff", "r-2", "https://careers.example.com/jobs/missing", "r-2");
  ASSERT_EQ(waiting.status(), 0) << waiting.err();
  EXPECT_EQ(waiting.answer()["state"], "needs_human");
  EXPECT_EQ(waiting.answer()["humanReasons"], json::Value({"Favourite colour"}));
  EXPECT_EQ(window_name(form_tab), "tovrin-handoff:r-2");
}

}  // namespace
}  // namespace tovrin::control::testing
