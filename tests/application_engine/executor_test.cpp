// The executor on Debian's headless Chromium: HTTPS application forms served
// on loopback under real-looking host names, plans made from field lists as
// the field scan reports them, and the posts the form site receives.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>

#include "sidecars/tovrin/cdp/browser.h"
#include "cdp/browser_fixture.h"
#include "sidecars/tovrin/cdp/locator.h"
#include "common/crypto.h"
#include "common/json/decode.h"
#include "common/json/reader.h"
#include "harness/fixture_site.h"
#include "harness/headless_chromium.h"
#include "harness/temp_dir.h"
#include "harness/test_tls.h"
#include "sidecars/tovrin/application_engine/executor.h"

namespace tovrin::sidecar::application_engine {
namespace {

using namespace std::chrono_literals;
using tovrin::testing::FixtureSite;
using tovrin::testing::HeadlessChromium;
using tovrin::testing::TempDir;

using cdp::testing::eventually;
using cdp::testing::value_or_fail;

json::Value parse(std::string_view text) { return value_or_fail(json::parse(text)); }

constexpr const char* kJobs = "https://jobs.example.com";
constexpr const char* kCodes = "https://codes.example.net";

// One browser for the suite (CTest runs every case in a process of its
// own), the employer's site and a second site for cross-site frames.
class FormExecutor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("tovrin-executor");
    certificates_ =
        new tovrin::testing::TestCertificates(tovrin::testing::make_test_certificates(dir_->path() / "tls"));
    jobs_ = new FixtureSite("127.0.0.1", certificates_);
    codes_ = new FixtureSite("127.0.0.2", certificates_);
    chromium_ = new HeadlessChromium(
        {.host_resolver_rules = "MAP jobs.example.com 127.0.0.1:" + std::to_string(jobs_->port()) +
                                ", MAP codes.example.net 127.0.0.2:" + std::to_string(codes_->port()),
         .trusted_spki = {tovrin::testing::spki_sha256_base64(certificates_->cert_file)}}
    );
  }
  static void TearDownTestSuite() {
    delete chromium_;
    delete codes_;
    delete jobs_;
    delete certificates_;
    delete dir_;
  }

  void SetUp() override {
    browser_ = value_or_fail(cdp::Browser::connect(chromium_->endpoint()));
    auto context = value_or_fail(browser_->contexts()).front();
    page_ = std::make_unique<cdp::Page>(value_or_fail(browser_->new_page(context)));
    std::ofstream(dir_->path() / "cv.pdf", std::ios::binary) << "%PDF-1.4 resume";
  }

  // Serves `html` on the employer's site; its https address.
  static std::string serve(const std::string& path, std::string html) {
    jobs_->page(path, "<!doctype html><meta charset=utf-8><title>Apply</title>" + std::move(html));
    return kJobs + path;
  }

  // The plan of `fields` (the field scan's JSON list) for `url`, with a
  // fail-closed profile and `extra` members merged in.
  static ApplicationPlan plan_for(const std::string& url, std::string_view fields, std::string_view extra = "{}") {
    json::Value profile = parse(R"({"unknownPersonalLegalPolicy":"needs_human_never_guess","fullName":"Ada King"})");
    profile["resumePath"] = (dir_->path() / "cv.pdf").string();
    profile.update(parse(extra));
    std::vector<InspectedField> inspected;
    for (const auto& item : parse(fields)) inspected.push_back(InspectedField::from_json(item));
    return plan_hosted_form("t-1", url, "generic_hosted", inspected, profile);
  }

  HostedAtsExecutor executor() const { return HostedAtsExecutor(page_->main_frame()); }

  void load(const std::string& url) {
    ASSERT_TRUE(page_->go_to(url, cdp::WaitUntil::domcontentloaded, 30s).has_value()) << url;
  }

  static std::size_t posts_to(const std::string& path) {
    std::size_t n = 0;
    for (const auto& request : jobs_->requests()) n += request.method == "POST" && request.path == path;
    return n;
  }

  static void answer_post(const std::string& path, std::function<std::string()> html) {
    jobs_->handle("POST", path, [html = std::move(html)](const httplib::Request&, httplib::Response& response) {
      response.set_content(
          "<!doctype html><meta charset=utf-8><title>Apply</title>" + html(), "text/html; charset=utf-8"
      );
    });
  }

  static inline TempDir* dir_ = nullptr;
  static inline tovrin::testing::TestCertificates* certificates_ = nullptr;
  static inline FixtureSite* jobs_ = nullptr;
  static inline FixtureSite* codes_ = nullptr;
  static inline HeadlessChromium* chromium_ = nullptr;
  std::unique_ptr<cdp::Browser> browser_;
  std::unique_ptr<cdp::Page> page_;
};

// Six one-digit boxes that move the focus on, each holding a stale digit.
constexpr const char* kCodeBoxes =
    "<div id=code><input id=security-input-0 maxlength=1 value=9><input id=security-input-1 maxlength=1 value=9>"
    "<input id=security-input-2 maxlength=1 value=9><input id=security-input-3 maxlength=1 value=9>"
    "<input id=security-input-4 maxlength=1 value=9><input id=security-input-5 maxlength=1 value=9></div>"
    "<script>document.querySelectorAll('#code input').forEach((box, i, all) => box.addEventListener('input',"
    " () => { if (box.value && all[i + 1]) all[i + 1].focus(); }));</script>";

constexpr const char* kCodeFields =
    R"([{"name":"security-input-0","selector":"#security-input-0","kind":"text","required":true},
        {"name":"security-input-1","selector":"#security-input-1","kind":"text","required":true},
        {"name":"security-input-2","selector":"#security-input-2","kind":"text","required":true},
        {"name":"security-input-3","selector":"#security-input-3","kind":"text","required":true},
        {"name":"security-input-4","selector":"#security-input-4","kind":"text","required":true},
        {"name":"security-input-5","selector":"#security-input-5","kind":"text","required":true}])";

constexpr const char* kReadCode =
    "() => [...document.querySelectorAll('#code input')].map((box) => box.value).join('')";

TEST_F(FormExecutor, FillsEveryKindOfControl) {
  const std::string url = serve("/everything", std::string(R"(
<form action="/everything/post" method=post>
 <label>First name <input name=first_name></label>
 <label>Describe your full stack work <textarea name=summary></textarea></label>
 <label>Notice period <select name=notice><option value="">Pick</option><option value=30>30 days</option>
   <option value=60>60 days</option></select></label>
 <label>Earliest joining <select name=earliest><option value="">Pick</option>
   <option value=asap>As soon as possible</option></select></label>
 <label><input type=checkbox name=consent> I accept the privacy policy</label>
 <fieldset><legend>Will you require sponsorship to work in the United States?</legend>
   <label><input type=radio name=sp id=sp_yes value=yes> Yes</label>
   <label><input type=radio name=sp id=sp_no value=no> No</label></fieldset>
 <div class=yn><span>Are you willing to relocate?</span><input type=checkbox name=relocate hidden>
   <button type=button onclick="this.parentElement.dataset.answer = 'Yes'">Yes</button>
   <button type=button onclick="this.parentElement.dataset.answer = 'No'">No</button></div>
 <label>Location <input name=location_input role=combobox autocomplete=off></label>
 <div id=suggestions role=listbox></div>
 <label>Current city of residence <input name=city role=combobox autocomplete=off></label>
 <label>Resume <input type=file name=resume></label>
 <button type=submit>Submit application</button>
</form>)") + kCodeBoxes + R"(
<script>
 const place = document.querySelector('[name=location_input]');
 const list = document.getElementById('suggestions');
 place.addEventListener('input', () => {
   list.replaceChildren();
   if (!place.value) return;
   for (const text of ['Pune, India', 'Pune, Maharashtra, India']) {
     const option = document.createElement('div');
     option.setAttribute('role', 'option');
     option.textContent = text;
     option.addEventListener('click', () => { place.value = text; place.dataset.picked = text; list.replaceChildren(); });
     list.append(option);
   }
 });
 const city = document.querySelector('[name=city]');
 city.addEventListener('keydown', (e) => {
   if (e.key === 'ArrowDown' || e.key === 'Enter') city.dataset.keys = (city.dataset.keys || '') + e.key + ' ';
   if (e.key === 'Enter') e.preventDefault();
 });
</script>)");
  std::string fields = R"([
      {"name":"first_name","label":"First name","required":true,"kind":"text"},
      {"name":"summary","label":"Describe your full stack work","required":true,"kind":"textarea"},
      {"name":"notice","label":"Notice period","required":true,"kind":"select-one"},
      {"name":"earliest","label":"Earliest joining","required":true,"kind":"select-one"},
      {"name":"consent","label":"I accept the privacy policy","required":true,"kind":"checkbox"},
      {"name":"sp","groupLabel":"Will you require sponsorship to work in the United States?","optionLabel":"Yes",
       "label":"Yes","kind":"radio","required":true,"selector":"#sp_yes"},
      {"name":"sp","groupLabel":"Will you require sponsorship to work in the United States?","optionLabel":"No",
       "label":"No","kind":"radio","required":true,"selector":"#sp_no"},
      {"name":"relocate","label":"Are you willing to relocate?","kind":"yesno","required":true},
      {"name":"location_input","label":"Location","role":"combobox","kind":"text","required":true},
      {"name":"city","label":"Current city of residence","role":"combobox","kind":"text","required":true},
      {"name":"resume","label":"Resume","kind":"file","required":true}])";
  auto code_fields = parse(kCodeFields);
  auto all_fields = parse(fields);
  for (auto& f : code_fields) all_fields.push_back(f);
  const auto plan = plan_for(
      url, json::to_json(all_fields),
      R"({"fullStackExperienceSummary":"Built & shipped","noticePeriod":"30 days",
                                 "earliestJoining":"asap","usSponsorshipRequired":"No","willingToRelocate":"Yes",
                                 "currentLocation":"Pune, India","securityCode":"123456"})"
  );
  ASSERT_TRUE(plan.ready()) << json::to_text(plan);
  ASSERT_EQ(plan.fields.size(), 11u) << json::to_text(plan);

  // The city box lists nothing to choose: it is handed off, never guessed
  // with keys that would pick whatever comes first.
  const auto result = executor().prepare(plan);
  EXPECT_EQ(
      json::to_text(result),
      R"({"state":"needs_human","receipt":null,"humanReasons":["field requires manual input: Current city of residence"]})"
  );
  auto state = value_or_fail(page_->evaluate(R"(() => {
      const f = document.forms[0];
      return {first: f.first_name.value, summary: f.summary.value, notice: f.notice.value,
              earliest: f.earliest.value, consent: f.consent.checked,
              yes: document.getElementById('sp_yes').checked, no: document.getElementById('sp_no').checked,
              relocate: document.querySelector('.yn').dataset.answer || '',
              picked: f.location_input.dataset.picked || '', city: f.city.value, keys: f.city.dataset.keys || '',
              file: f.resume.files.length ? f.resume.files[0].name : ''}; })"));
  EXPECT_EQ(state, parse(R"({"first":"Ada","summary":"Built & shipped","notice":"30","earliest":"asap",
      "consent":true,"yes":false,"no":true,"relocate":"Yes","picked":"Pune, India","city":"",
      "keys":"","file":"cv.pdf"})"));
  EXPECT_EQ(value_or_fail(page_->evaluate(kReadCode)), "123456");
  EXPECT_EQ(posts_to("/everything/post"), 0u);  // filling never submits
}

// A code asked for inside another site's frame is typed through the tab's
// keyboard.
TEST_F(FormExecutor, SegmentedCodeInACrossSiteFrame) {
  codes_->page("/code", std::string("<!doctype html><meta charset=utf-8>") + kCodeBoxes);
  const std::string url = serve(
      "/framed",
      std::string("<p>Verify your email</p><iframe src=\"") + kCodes + "/code\" width=500 height=120></iframe>"
  );
  load(url);
  std::optional<cdp::Frame> frame;
  ASSERT_TRUE(eventually([&] {
    for (const auto& f : page_->frames())
      if (f.url().starts_with(kCodes) && f.locator("#security-input-5").count().value_or(0) == 1) frame = f;
    return frame.has_value();
  }));
  const auto plan = plan_for(url, kCodeFields, R"({"securityCode":"424242"})");
  ASSERT_EQ(plan.fields.size(), 1u);
  const auto result = HostedAtsExecutor(*frame).prepare(plan, false);
  EXPECT_EQ(result.state, kAwaitingExecution) << json::to_text(result);
  EXPECT_EQ(value_or_fail(frame->evaluate(kReadCode)), "424242");
}

TEST_F(FormExecutor, FillingStopsWithAReasonAPersonCanActOn) {
  jobs_->page("/recaptcha/api.js", "window.grecaptcha = {ready() {}};", "text/javascript");
  struct Case {
    std::string name;
    std::string html;
    std::string fields;
    std::string profile;
    std::string outcome;     // the result's JSON
    std::string first_name;  // what the first-name box holds afterwards
  } cases[] = {
      {"moved resume", "<input name=first_name><input type=file name=resume>",
       R"([{"name":"first_name","label":"First name","required":true},{"name":"resume","kind":"file","required":true}])",
       R"({"resumePath":"/nowhere/cv.pdf"})",
       R"({"state":"needs_human","receipt":null,"humanReasons":["approved file missing: resume"]})", ""},
      // Named by the question the page shows, not the control's name.
      {"required control gone", "<input name=first_name>",
       R"([{"name":"first_name","label":"First name","required":true,"selector":"#gone"}])", "{}",
       R"({"state":"needs_human","receipt":null,"humanReasons":["required field changed: First name"]})", ""},
      {"required control twice", "<input class=dup name=first_name><input class=dup name=first_name>",
       R"([{"name":"first_name","label":"First name","required":true,"selector":".dup"}])", "{}",
       R"({"state":"needs_human","receipt":null,"humanReasons":["required field changed: First name"]})", ""},
      {"optional control gone", "<input name=first_name>",
       R"([{"name":"last_name","required":false,"selector":"#gone"},{"name":"first_name","required":true}])",
       R"({"fullName":"Ada King"})", R"({"state":"awaiting_execution","receipt":null,"humanReasons":[]})", "Ada"},
      {"disabled control", "<input name=first_name disabled>", R"([{"name":"first_name","required":true}])", "{}",
       R"({"state":"needs_human","receipt":null,"humanReasons":["field requires manual input: first_name"]})", ""},
      {"plan not ready", "<input name=first_name>",
       R"([{"name":"first_name","required":true},{"name":"q","label":"Name pronunciation","required":true}])",
       R"({"unknownPersonalLegalPolicy":"guess"})",
       R"({"state":"needs_human","receipt":null,"humanReasons":["Name pronunciation","unknown-fact policy is not fail-closed"]})",
       "Ada"},  // what is known is filled all the same
      {"challenge frame shown",
       "<input name=first_name><iframe title=\"recaptcha challenge expires in two minutes\" width=300 height=100>"
       "</iframe>",
       R"([{"name":"first_name","required":true}])", "{}",
       R"({"state":"needs_human","receipt":null,"humanReasons":["captcha or human verification"]})", ""},
      {"challenge text shown", "<p>Please VERIFY you are human.</p><input name=first_name>",
       R"([{"name":"first_name","required":true}])", "{}",
       R"({"state":"needs_human","receipt":null,"humanReasons":["captcha or human verification"]})", ""},
      // Every value is read back: a text the box refuses is the person's,
      // not filled; a value the page drops once is filled again.
      {"number box refuses a text",
       "<input name=first_name><label>Years with Go <input type=number name=years></label>",
       R"([{"name":"first_name","required":true},{"name":"years","label":"Years with Go","required":true}])",
       R"({"verifiedApplicationAnswers":[{"questionKey":"Years with Go","answer":"four","verified":true}]})",
       R"({"state":"needs_human","receipt":null,"humanReasons":["field requires manual input: Years with Go"]})",
       "Ada"},
      {"page drops a value once",
       "<input name=first_name><script>const box = document.querySelector('[name=first_name]');"
       "box.addEventListener('input', () => setTimeout(() => { box.value = ''; }, 0), {once: true});</script>",
       R"([{"name":"first_name","required":true}])", "{}",
       R"({"state":"awaiting_execution","receipt":null,"humanReasons":[]})", "Ada"},
      {"challenge script that shows nothing",
       "<script src=\"/recaptcha/api.js\"></script><div class=g-recaptcha data-sitekey=k hidden></div>"
       "<input name=first_name>",
       R"([{"name":"first_name","required":true}])", "{}",
       R"({"state":"awaiting_execution","receipt":null,"humanReasons":[]})", "Ada"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string url = serve("/stop" + std::to_string(n++), c.html);
    const auto result = executor().prepare(plan_for(url, c.fields, c.profile));
    EXPECT_EQ(json::to_text(result), c.outcome) << c.name;
    EXPECT_EQ(value_or_fail(page_->evaluate("() => document.querySelector('[name=first_name]').value")), c.first_name)
        << c.name;
  }
}

// A form that posts to `post` and shows the employer's site `html` after it.
std::string posting_form(const std::string& post, const std::string& extra = "") {
  return "<form method=post action=\"" + post + "\"><label>First name <input name=first_name></label>" + extra +
         "<button type=submit>Submit application</button></form>";
}

constexpr const char* kFirstName = R"([{"name":"first_name","label":"First name","required":true}])";

TEST_F(FormExecutor, SubmitNeedsOneSubmitControlAndTheApprovedTarget) {
  const std::string url = serve(
      "/two",
      "<form method=post action=/two/post><input name=first_name><button>Send</button>"
      "<input type=submit value=Apply></form>"
  );
  const auto plan = plan_for(url, kFirstName);
  ASSERT_EQ(executor().prepare(plan).state, kAwaitingExecution);
  auto refused = executor().submit(plan, "t-2");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Final submission approval does not match this target");
  auto ambiguous = value_or_fail(executor().submit(plan, "t-1"));
  EXPECT_EQ(
      json::to_text(ambiguous),
      R"({"state":"needs_human","receipt":null,"humanReasons":["authoritative submit control is ambiguous"]})"
  );
  EXPECT_EQ(posts_to("/two/post"), 0u);
}

TEST_F(FormExecutor, WeakPhraseAfterARedirectIsAReceiptForTheNewAddress) {
  jobs_->handle("POST", "/weak/post", [](const httplib::Request&, httplib::Response& response) {
    response.status = 303;
    response.set_header("Location", "/weak/thanks");
  });
  serve("/weak/thanks", "<h1>Thanks for your interest in Acme!</h1>");
  const std::string url = serve("/weak", posting_form("/weak/post"));
  const auto plan = plan_for(url, kFirstName);
  ASSERT_EQ(executor().prepare(plan).state, kAwaitingExecution);
  const auto result = value_or_fail(executor().submit(plan, "t-1"));
  ASSERT_EQ(result.state, kReceiptVerified) << json::to_text(result);
  ASSERT_TRUE(result.receipt.has_value());
  const std::string proof = std::string(kJobs) + "/weak/thanks";
  const std::string id = crypto::sha256_hex("generic_hosted|t-1|" + proof + "|thanks for your interest").substr(0, 32);
  EXPECT_TRUE(
      std::regex_match(result.receipt->received_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00)"))
  ) << result.receipt->received_at;
  EXPECT_EQ(
      json::to_text(result), R"({"state":"receipt_verified","receipt":{"id":")" + id +
                                 R"(","targetId":"t-1","authority":"generic_hosted","externalReceiptId":"",)"
                                 R"("proofUrl":")" +
                                 proof + R"(","successText":"thanks for your interest","receivedAt":")" +
                                 result.receipt->received_at + R"("},"humanReasons":[]})"
  );
  ASSERT_EQ(posts_to("/weak/post"), 1u);
  for (const auto& request : jobs_->requests())
    if (request.path == "/weak/post") {
      EXPECT_EQ(request.body, "first_name=Ada");
    }
}

TEST_F(FormExecutor, ReceiptsFromAPageThatConfirms) {
  const std::string weak = serve("/confirm/weak", "<h1>Thanks for your interest</h1>");
  const std::string strong = serve("/confirm/strong", "<h1>Application received</h1>");
  const std::string none = serve("/confirm/none", "<h1>We are reviewing your details</h1>");
  const std::string elsewhere = std::string(kJobs) + "/apply";
  const auto plan = plan_for(elsewhere, "[]");
  struct Case {
    std::string name;
    std::string page;
    std::string url_before;
    std::optional<std::string> text_before;
    std::string proof_url;  // "" for no receipt
  } cases[] = {
      {"weak phrase, same address", weak, weak, std::nullopt, ""},
      {"weak phrase, no address before", weak, "", std::nullopt, ""},
      {"weak phrase, new address", weak, elsewhere, std::nullopt, weak},
      {"strong phrase", strong, "", std::nullopt, elsewhere},
      {"strong phrase already shown", strong, strong, "application received", ""},
      {"strong phrase, new text", strong, strong, "apply now", elsewhere},
      {"already shown, new address", strong, elsewhere, "application received", strong},
      {"no phrase", none, elsewhere, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    load(c.page);
    auto first = receipt_from_page(page_->main_frame(), plan, c.url_before, c.text_before);
    if (c.proof_url.empty()) {
      EXPECT_FALSE(first.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(first.has_value()) << c.name;
    EXPECT_EQ(first->receipt->proof_url, c.proof_url) << c.name;
    EXPECT_EQ(first->receipt->external_receipt_id, "");
    auto again = receipt_from_page(page_->main_frame(), plan, c.url_before, c.text_before);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->receipt->id, first->receipt->id) << c.name;
  }
}

TEST_F(FormExecutor, APhraseShownBeforeTheClickConfirmsNothing) {
  const std::string url = serve(
      "/shown", "<div class=banner>Application received (last year)</div>" + posting_form("/shown/post") +
                    "<script>document.forms[0].addEventListener('submit', (e) => {"
                    " e.preventDefault(); fetch('/shown/post', {method: 'POST'}); });"
                    "</script>"
  );
  jobs_->handle("POST", "/shown/post", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("ok", "text/plain");
  });
  const auto plan = plan_for(url, kFirstName);
  ASSERT_EQ(executor().prepare(plan).state, kAwaitingExecution);
  const auto result = value_or_fail(executor().submit(plan, "t-1"));
  EXPECT_EQ(result.human_reasons, std::vector<std::string>{std::string(kOutcomeUnconfirmed)});
  EXPECT_EQ(result.state, kNeedsHuman);
}

// After the click the page's own script answers; the form never leaves.
std::string answering_form(const std::string& script) {
  return posting_form("/never") +
         "<div id=out></div><script>document.forms[0].addEventListener('submit', (e) => {"
         " e.preventDefault(); const out = document.getElementById('out'); " +
         script + " });</script>";
}

TEST_F(FormExecutor, WhatThePageShowsAfterTheClick) {
  const std::string long_message = "Please correct: " + std::string(300, 'x');
  std::string accented;
  for (int i = 0; i < 250; ++i) accented += "\u00e9";
  struct Case {
    std::string name;
    std::string script;
    std::string outcome;  // state, then reasons
  } cases[] = {
      {"challenge shown", "out.innerHTML = '<div class=h-captcha style=\"width:300px;height:80px\"></div>';",
       "needs_human captcha or human verification"},
      {"alert", "out.innerHTML = '<div role=alert>" + long_message + "</div>';",
       "needs_human ATS validation requires attention: " + long_message.substr(0, 240)},
      {"alert counted in characters", "out.innerHTML = '<p class=field-error>" + accented + "</p>';",
       "needs_human ATS validation requires attention: " + accented.substr(0, 480)},
      {"upload in progress, then done",
       "out.innerHTML = '<div role=alert>Error: uploadFile still running</div>';"
       " setTimeout(() => { out.innerHTML = '<h2>Your application has been submitted</h2>'; }, 1200);",
       "receipt_verified"},
      {"upload never done", "out.innerHTML = '<div role=alert>Error: uploadFile still running</div>';",
       "needs_human ATS validation requires attention: Error: uploadFile still running"},
      {"confirmed in place", "out.innerHTML = '<h2>Thank you for applying!</h2>';", "receipt_verified"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string url = serve("/after" + std::to_string(n++), answering_form(c.script));
    const auto plan = plan_for(url, kFirstName);
    ASSERT_EQ(executor().prepare(plan).state, kAwaitingExecution) << c.name;
    const auto result = value_or_fail(executor().submit(plan, "t-1"));
    std::string outcome = result.state;
    for (const auto& reason : result.human_reasons) outcome += " " + reason;
    EXPECT_EQ(outcome, c.outcome) << c.name;
    if (result.receipt) {
      EXPECT_EQ(result.receipt->proof_url, url) << c.name;  // the address never changed
    }
  }
}

// A form that lost its resume says so beside the name of the uploaded file:
// one more click, and only one.
TEST_F(FormExecutor, RequiredResumeMessageGetsOneMoreClick) {
  const std::string upload = "<span class=file-upload__filename>cv.pdf</span>";
  for (const bool accepts_second : {true, false}) {
    const std::string post = accepts_second ? "/resume/post" : "/resume-again/post";
    auto count = std::make_shared<std::atomic<int>>(0);
    answer_post(post, [=] {
      if (++*count == 1 || !accepts_second)
        return posting_form(post, upload) + "<div class=error-message>Resume/CV is required</div>";
      return std::string("<h1>Application received</h1>");
    });
    const std::string url = serve(post + "-form", posting_form(post, upload));
    const auto plan = plan_for(url, kFirstName);
    ASSERT_EQ(executor().prepare(plan).state, kAwaitingExecution);
    const auto result = value_or_fail(executor().submit(plan, "t-1"));
    EXPECT_EQ(posts_to(post), 2u);
    if (accepts_second) {
      ASSERT_EQ(result.state, kReceiptVerified) << json::to_text(result);
      EXPECT_EQ(result.receipt->proof_url, std::string(kJobs) + post);
    } else {
      EXPECT_EQ(
          json::to_text(result),
          R"({"state":"needs_human","receipt":null,"humanReasons":["ATS validation requires attention: Resume/CV is required"]})"
      );
    }
  }
}

}  // namespace
}  // namespace tovrin::sidecar::application_engine
