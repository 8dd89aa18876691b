// Security codes read from web mail, typed codes, and career sync from mail
// or the LinkedIn job tracker, through tovrin-control against headless
// Chromium; the normaliser's engine is the fake Claude client.
#include <algorithm>

#include "connectors/connectors_testing.h"
#include "control/sites/gmail.h"
#include "control/sites/linkedin.h"
#include "control_fixture.h"
#include "harness/fake_cli.h"

namespace tovrin::control::testing {
namespace {

// Runs the control program against a mail site, a careers form and a job tracker, and checks its
// output, its exit status and the requests the sites received. For codes, a form tab is opened and
// marked with a target, the program puts in a code found in mail or given in the request, and the
// posted body is read back box by box. For sync, mail rows or tracked jobs become items, and a
// scripted AI client then replies about them. The mail site is shared by the tests of a suite, so
// its signed-in state and its list of opened mails are reset before each one.
const json::Value kProfile = {
    {"full_name", "Ada Lovelace"},
    {"primaryEmail", "ada@example.com"},
    {"unknown_personal_legal_policy", "needs_human_never_guess"}};

// Eight one-character boxes that move the focus on, as code forms have them.
std::string code_boxes() {
  std::string boxes = "<div id=code>";
  for (int i = 0; i < 8; ++i) {
    boxes +=
        "<input id=security-input-" + std::to_string(i) + " name=security-input-" + std::to_string(i) + " maxlength=1>";
  }
  return boxes +
         "</div><script>document.querySelectorAll('#code input').forEach((box, i, all) => "
         "box.addEventListener('input', () => { if (box.value && all[i + 1]) all[i + 1].focus(); }));</script>";
}

// The sender's address is the same for each mail made here and names no employer, so a match must
// come from the subject, the sender's name or the body.
MailRow code_mail(std::string subject, std::string sender, std::string body) {
  return MailRow{
      .thread_id = "",
      .subject = std::move(subject),
      .sender_name = std::move(sender),
      .sender_email = "no-reply@ats.example",
      .snippet = "",
      .received = "",
      .body = std::move(body)};
}

// Fixture for the code tests and base of the sync tests. It adds the mail site, the code form and
// helpers that resume an application in either way.
class Mail : public ControlTest {
 protected:
  static void SetUpTestSuite() {
    ControlTest::SetUpTestSuite();
    // Built from two of the base class's sites, mail and accounts, so the base set-up must have
    // run before this line.
    gmail_ = new GmailSite(sites_->mail, sites_->accounts);
    install_linkedin_site(sites_->linkedin);
    sites_->careers.page("/code", applicant_form("/code/thanks", code_boxes()));
    // Receives the eight boxes. The runs that post here are expected to end as "receipt_verified"
    // on this thank-you text.
    sites_->careers.handle("POST", "/code/thanks", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<title>Done</title><h1>Thank you for applying!</h1>", "text/html");
    });
  }
  static void TearDownTestSuite() {
    // Removed before the base tear-down, in reverse order of creation, because it was built from
    // the base's sites. The pointer is cleared since the sync suite uses the same static member
    // and sets it anew.
    delete gmail_;
    gmail_ = nullptr;
    ControlTest::TearDownTestSuite();
  }
  void SetUp() override {
    ControlTest::SetUp();
    // Tests sign out or open mails on the shared site, so both are put back here and no test
    // depends on the one before it.
    gmail_->set_signed_in(true);
    gmail_->clear_opened();
    // PATH holds nothing but the test's own bin directory, so an AI client installed on the
    // machine is not found there; a test that needs one puts a fake in that directory.
    env_.set("PATH", (dir_.path() / "bin").string());
    env_.set("HOME", (dir_.path() / "home").string());
  }

  GmailSite& gmail() { return *gmail_; }

  // A hand-off tab at the code form, as a first run left it.
  cdp::Page waiting_form(const std::string& target) {
    cdp::Page tab = open("https://careers.example.com/code");
    mark(tab, target);
    return tab;
  }
  // The company is sent with stray spaces and a line break on purpose. The messages expected later
  // say "Acme Corp", so the name must be tidied before it is searched for or shown.
  ControlRun resume_from_mail(const std::string& target, const std::string& policy) {
    return run_request(
        "--resume-application-with-email-code", {{"targetId", target},
                                                 {"authoritativeUrl", "https://careers.example.com/code"},
                                                 {"company", "  Acme \n Corp "},
                                                 {"profile", kProfile},
                                                 {"approvedTargetId", target},
                                                 {"verificationCodePolicy", policy}}
    );
  }
  ControlRun resume_with(const std::string& target, const std::string& code) {
    return run_request(
        "--resume-application-with-code", {{"targetId", target},
                                           {"authoritativeUrl", "https://careers.example.com/code"},
                                           {"profile", kProfile},
                                           {"approvedTargetId", target},
                                           {"securityCode", code}}
    );
  }
  // Returns whole form bodies, not bare codes. Callers compare the count before and after, or pass
  // the last body to code_in().
  std::vector<std::string> posted_codes() {
    std::vector<std::string> bodies;
    for (const auto& request : sites().careers.requests()) {
      if (request.path == "/code/thanks") bodies.push_back(request.body);
    }
    return bodies;
  }
  std::size_t mail_requests() { return sites().mail.requests().size(); }
  // Rebuilds the code from a form body: "security-input-0=N&security-input-1=E" gives "NE". A
  // missing or empty box adds nothing, so the result comes out shorter and the comparison fails.
  // The length check covers an empty box at the very end of the body, and the "&" check one in the
  // middle.
  static std::string code_in(const std::string& body) {
    std::string code;
    for (int i = 0; i < 8; ++i) {
      const std::string key = "security-input-" + std::to_string(i) + "=";
      const auto at = body.find(key);
      if (at != std::string::npos && at + key.size() < body.size() && body[at + key.size()] != '&') {
        code += body[at + key.size()];
      }
    }
    return code;
  }

  static inline GmailSite* gmail_ = nullptr;
  sidecar::connectors::testing::ScopedEnv env_;
};

TEST_F(Mail, CodeFromTheFirstMatchingMailFillsTheForm) {
  // The second and third mails both fit, and the second holds two codes. The code must come from
  // the first fitting mail, and there from the sentence about copying and pasting it, not from the
  // older "OLD11111" above.
  gmail().set_code_rows({
      code_mail("Weekly digest", "Acme Corp", "Nothing to see"),
      code_mail(
          "Your Acme Corp security code", "Acme Corp Talent",
          "Hello Ada,\nthanks for applying to Acme Corp.\nYour security code is: OLD11111\n"
          "If that one expired, copy and paste this code into the security code field on your application:"
          " NEW2222X\n"
      ),
      code_mail("Acme Corp verification code", "Acme Corp", "Acme Corp verification code: LATER333"),
  });
  // Opened before the tabs are noted, so it does not count as new; that is why the end of the test
  // looks for its id separately.
  cdp::Page tab = waiting_form("code-mail");
  const auto before = tab_ids();
  auto resumed = resume_from_mail("code-mail", "primary_gmail_approved");
  ASSERT_EQ(resumed.status(), 0) << resumed.err();
  const auto answer = resumed.answer();
  EXPECT_EQ(answer["state"], "receipt_verified") << resumed.out();
  EXPECT_EQ(answer["applicationCodeRetrieved"], true);
  // Indexes start at zero: only the second mail was opened, neither the digest before it nor the
  // later match.
  EXPECT_EQ(gmail().opened(), std::vector<int>{1});
  ASSERT_FALSE(posted_codes().empty());
  EXPECT_EQ(code_in(posted_codes().back()), "NEW2222X");
  // No code may appear in the output or the error text, whether it was used or merely seen in a
  // mail.
  for (const char* code : {"NEW2222X", "OLD11111", "LATER333"}) {
    EXPECT_EQ(resumed.out().find(code), std::string::npos);
    EXPECT_EQ(resumed.err().find(code), std::string::npos);
  }
  // The mail tab and the finished hand-off tab are both gone.
  EXPECT_TRUE(eventually([&] {
    const auto open = tab_ids();
    return tabs_opened_since(before).empty() && std::find(open.begin(), open.end(), tab.target_id()) == open.end();
  }));
}

TEST_F(Mail, CodeSearchFailures) {
  struct Row {
    std::string name;
    std::vector<MailRow> rows;
    std::string message;
  };
  // The rows fail at successive stages. The first two offer no mail fit to open; the third has a
  // fitting sender, but its text never names Acme Corp; the fourth names it but holds no code.
  // Words such as "arrive" and "shortly" have 6 and 7 letters, a length a code may have, and must
  // still not be taken for one.
  const Row rows[] = {
      {"no row",
       {code_mail("Your interview", "Acme Corp", "See you")},
       "No recent application security-code email was found for Acme Corp"},
      {"another employer",
       {code_mail("Your security code", "Globex", "Globex security code: 12345678")},
       "No recent application security-code email was found for Acme Corp"},
      {"mail of someone else",
       {code_mail("Your security code", "Acme Corp Talent", "Your code is 12345678")},
       "The opened verification email did not match the approved employer"},
      {"no code",
       {code_mail("Acme Corp security code", "Acme Corp", "Acme Corp: your security code will arrive shortly")},
       "The matching application email did not contain a supported security code"},
  };
  // One form tab serves all the rows, since a failed search must leave it as it was. The number of
  // posts noted next is checked after the loop.
  cdp::Page tab = waiting_form("code-fail");
  const std::size_t posted = posted_codes().size();
  for (const auto& row : rows) {
    gmail().set_code_rows(row.rows);
    const auto before = tab_ids();
    auto resumed = resume_from_mail("code-fail", "primary_gmail_approved");
    EXPECT_EQ(resumed.status(), 1) << row.name;
    // A failure writes nothing to standard output; its message goes to the error stream as a
    // single line.
    EXPECT_EQ(resumed.out(), "") << row.name;
    EXPECT_EQ(resumed.err(), row.message + "\n") << row.name;
    // The mail tab must be closed after a failure too, not just after a code was found.
    EXPECT_TRUE(eventually([&] { return tabs_opened_since(before).empty(); })) << row.name;
  }
  EXPECT_EQ(posted_codes().size(), posted);

  gmail().set_signed_in(false);
  auto signed_out = resume_from_mail("code-fail", "primary_gmail_approved");
  EXPECT_EQ(signed_out.err(), "Google session is not signed in\n");

  // A policy other than the approved one is refused before any tab opens.
  const auto before = tab_ids();
  const std::size_t asked = mail_requests();
  auto refused = resume_from_mail("code-fail", "ask_every_time");
  EXPECT_EQ(refused.status(), 1);
  EXPECT_EQ(refused.err(), "Primary-Gmail application-code retrieval is not approved\n");
  EXPECT_EQ(mail_requests(), asked);
  // Checked at once and without polling, because the claim is that no tab was opened, not that one
  // was closed in time.
  EXPECT_EQ(tabs_opened_since(before), std::vector<std::string>{});
  (void)tab.close();
}

TEST_F(Mail, TypedCodes) {
  cdp::Page tab = waiting_form("code-typed");
  const std::size_t posted = posted_codes().size();
  // The first has five characters, one too few. The second has eight, but one is a dash.
  for (const char* bad : {"12345", "123-4567"}) {
    auto refused = resume_with("code-typed", bad);
    EXPECT_EQ(refused.status(), 1);
    EXPECT_EQ(refused.err(), "Application security code must be 6-10 letters or digits\n");
  }
  EXPECT_EQ(posted_codes().size(), posted);
  // The spaces around the code are dropped and its case is kept: ten characters go in, and the
  // eight between the spaces arrive in the boxes.
  auto resumed = resume_with("code-typed", " Zx81Qp7A ");
  ASSERT_EQ(resumed.status(), 0) << resumed.err();
  EXPECT_EQ(resumed.answer()["state"], "receipt_verified") << resumed.out();
  EXPECT_EQ(resumed.answer()["applicationCodeProvided"], true);
  ASSERT_EQ(posted_codes().size(), posted + 1);
  EXPECT_EQ(code_in(posted_codes().back()), "Zx81Qp7A");
  EXPECT_EQ(resumed.out().find("Zx81Qp7A"), std::string::npos);
}

// Adds the sync command and a scripted Claude client to the mail fixture, whose set-up already
// provides the signed-in mail site and the private PATH.
class Sync : public Mail {
 protected:
  ControlRun sync(const std::string& source, const std::string& days = "7", const std::string& ai = "claude") {
    return run({"--sync-source", source, "--days", days, "--ai", ai});
  }
  // Installs a client that prints the given reply as its result. The returned path lets a test
  // look up afterwards what the client was sent.
  std::filesystem::path fake_claude(const std::string& reply) {
    auto claude = tovrin::testing::install_fake_cli(dir_.path() / "bin", "claude");
    // As the client's stream-json output carries it: the result line.
    json::Value result = {{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", reply}};
    tovrin::testing::write_fake_cli_script(claude, {{"stdout", json::to_json(result) + "\n"}});
    return claude;
  }
};

TEST_F(Sync, LookBackIsOneToThirtyDays) {
  const auto before = tab_ids();
  // The nearest values outside the allowed range on either side. They must be refused before a tab
  // is opened or the mail site is asked.
  for (const char* days : {"0", "31"}) {
    auto refused = sync("google", days);
    EXPECT_EQ(refused.status(), 1);
    EXPECT_EQ(refused.err(), "Sync lookback must be between 1 and 30 days\n");
  }
  EXPECT_EQ(tabs_opened_since(before), std::vector<std::string>{});
  EXPECT_EQ(mail_requests(), 0u);
}

TEST_F(Sync, MailRowsBecomeItems) {
  // Four rows are scanned and two become items. The code mail is left out although its snippet
  // thanks for an application, and so is the digest. The last row has neither a thread id nor a
  // date and still counts, as an interview.
  gmail().set_sync_rows({
      MailRow{"t-100", "Application received", "Acme Talent", "", "Thanks for applying to Acme", "Mon, Dec 14", ""},
      MailRow{"t-101", "Your verification code", "Acme", "", "Thank you for applying", "Mon, Dec 14", ""},
      MailRow{"t-102", "Weekly digest", "News", "", "Top stories", "Mon, Dec 14", ""},
      MailRow{"", "Interview invitation", "Globex", "", "Pick a time", "", ""},
  });
  // The reply has words before its JSON and names an id that none of the items has. It must
  // neither add an item nor cost the two that were found.
  const auto claude = fake_claude(R"(Here: {"items":[{"external_id":"nope"}]})");
  const auto before = tab_ids();
  auto first = sync("google");
  ASSERT_EQ(first.status(), 0) << first.err();
  const auto answer = first.answer();
  EXPECT_EQ(answer["source"], "google");
  EXPECT_EQ(answer["lookback_days"], 7);
  EXPECT_EQ(answer["scanned"], 4);
  ASSERT_EQ(answer["items"].size(), 2u);
  EXPECT_EQ(answer["items"][0]["title"], "Application received");
  EXPECT_EQ(answer["items"][0]["status"], "applied");
  EXPECT_EQ(answer["items"][1]["status"], "interview");
  // The reference is a mail search and not a single message; its encoded query starts with
  // newer_than:7d, from the look-back of 7 days.
  EXPECT_TRUE(answer["items"][0]["reference"].get<std::string>().starts_with(
      "https://mail.google.com/mail/u/0/#search/newer_than%3A7d%20%7Bsubject%3Aapplication"
  ));
  // Position 1 is right after the opening brace, so "source" is the first key of the output.
  EXPECT_EQ(first.out().find("\"source\""), 1u);
  // The engine was shown both items; the same rows keep their ids.
  const auto prompt = tovrin::testing::fake_cli_runs(claude).back()["stdin"].get<std::string>();
  // The second item is the one whose row has no thread id, so this also shows that it was given an
  // id of its own.
  EXPECT_NE(prompt.find(answer["items"][1]["external_id"].get<std::string>()), std::string::npos);
  auto again = sync("google");
  ASSERT_EQ(again.status(), 0) << again.err();
  // Equal items in both runs mean that the ids depend on the rows and not on the run, so a
  // repeated sync can recognise what it has already seen.
  EXPECT_EQ(again.answer()["items"], answer["items"]);
  EXPECT_TRUE(eventually([&] { return tabs_opened_since(before).empty(); }));

  gmail().set_signed_in(false);
  auto signed_out = sync("google");
  EXPECT_EQ(signed_out.status(), 1);
  EXPECT_EQ(signed_out.err(), "Google session is not signed in\n");
  EXPECT_TRUE(eventually([&] { return tabs_opened_since(before).empty(); }));
}

TEST_F(Sync, TrackerRowsAndTheEngine) {
  // The id "x" belongs to no tracked job, so the items below must be as the tracker gave them.
  fake_claude(R"({"items":[{"external_id":"x"}]})");
  auto tracked = sync("linkedin", "30");
  ASSERT_EQ(tracked.status(), 0) << tracked.err();
  const auto answer = tracked.answer();
  EXPECT_EQ(answer["scanned"], 3);  // the repeated job once, the saved one not at all
  ASSERT_EQ(answer["items"].size(), 3u);
  EXPECT_EQ(answer["items"][0]["title"], "Platform Engineer");
  EXPECT_EQ(answer["items"][0]["reference"], "https://www.linkedin.com/jobs/view/1001");
  EXPECT_EQ(answer["items"][0]["confidence"], 0.95);
  EXPECT_EQ(answer["items"][1]["status"], "rejected");

  // Without a client the run ends; with nothing to tidy no client is needed.
  std::filesystem::remove(dir_.path() / "bin" / "claude");
  auto missing = sync("linkedin");
  EXPECT_EQ(missing.status(), 1);
  EXPECT_NE(missing.err().find("CLI is not installed"), std::string::npos) << missing.err();
  // A single digest gives no item, so the AI step has no work, and the run succeeds even though
  // the client is still missing.
  gmail().set_sync_rows({MailRow{"t-9", "Weekly digest", "News", "", "Top stories", "", ""}});
  auto nothing = sync("google");
  ASSERT_EQ(nothing.status(), 0) << nothing.err();
  EXPECT_EQ(
      nothing.out(), R"({"source":"google","lookback_days":7,"scanned":1,"items":[]})"
                     "\n"
  );
}

// A Codex turn that never ends costs the AI step, bounded well inside the
// desktop's limit for the run, and the tracked jobs come back untouched.
TEST_F(Sync, StalledCodexCostsOnlyTheAiStep) {
  const auto codex = tovrin::testing::install_fake_cli(dir_.path() / "bin", "codex");
  // The first turn answers READY and the second hangs, so the client starts up properly and stalls
  // only once it has real work.
  tovrin::testing::write_fake_cli_script(
      codex, {{"runs", json::Value::array(
                           {{{"turns", json::Value::array({{{"answer", "READY"}}, {{"actions", {{{"hang", true}}}}}})}}}
                       )}}
  );
  auto tracked = sync("linkedin", "7", "codex");
  ASSERT_EQ(tracked.status(), 0) << tracked.err();
  const auto answer = tracked.answer();
  ASSERT_EQ(answer["items"].size(), 3u);
  EXPECT_EQ(answer["items"][0]["title"], "Platform Engineer");
  EXPECT_EQ(answer["items"][0]["confidence"], 0.95);
  // Without this check the test would also pass if the client had never been asked. The prompt
  // must have reached it before the stall for the untouched items to mean anything.
  bool prompted = false;
  for (const auto& line : tovrin::testing::fake_codex_received(codex)) {
    prompted = prompted || line["message"].dump().find("Input follows:") != std::string::npos;
  }
  EXPECT_TRUE(prompted);
}

}  // namespace
}  // namespace tovrin::control::testing
