// Job discovery against Greenhouse's and Lever's APIs as HTTPS fixtures under
// a test authority, and the LinkedIn link rules a job page is read with.
#include <gtest/gtest.h>

#include "common/json/writer.h"
#include "control/sites/job_boards.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/application_engine/discovery.h"
#include "sidecars/tovrin/application_engine/links.h"

namespace tovrin::control::testing {
namespace {

namespace engine = sidecar::application_engine;
using tovrin::testing::TempDir;

class Discovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("tovrin-discovery");
    certificates_ = new tovrin::testing::TestCertificates(tovrin::testing::make_test_certificates(dir_->path()));
    apis_ = new JobBoardApis(*certificates_);
  }
  static void TearDownTestSuite() {
    delete apis_;
    delete certificates_;
    delete dir_;
  }

  static engine::JsonFetch fetch() {
    auto made = engine::discovery_fetch({.ca_file = certificates_->ca_file});
    if (!made) throw std::runtime_error(made.error());
    return *made;
  }
  static Result<std::vector<engine::DiscoveredJob>> greenhouse(
      const std::string& token, const std::string& company = ""
  ) {
    return engine::discover_greenhouse(token, company, fetch(), apis_->greenhouse_root());
  }
  static Result<std::vector<engine::DiscoveredJob>> lever(const std::string& site) {
    return engine::discover_lever(site, "", fetch(), apis_->lever_root());
  }
  static std::size_t requests_for(const std::string& prefix) {
    std::size_t count = 0;
    for (const auto& path : apis_->requests()) count += path.starts_with(prefix) ? 1 : 0;
    return count;
  }

  static TempDir* dir_;
  static tovrin::testing::TestCertificates* certificates_;
  static JobBoardApis* apis_;
};

TempDir* Discovery::dir_ = nullptr;
tovrin::testing::TestCertificates* Discovery::certificates_ = nullptr;
JobBoardApis* Discovery::apis_ = nullptr;

TEST_F(Discovery, GreenhouseJobsAreReadCleanedAndAddressedOnTheHostedBoard) {
  auto jobs = greenhouse("acme", "Acme Inc");
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 2u);  // untitled and unaddressed jobs are passed over
  const auto& first = (*jobs)[0];
  EXPECT_EQ(first.role, "Backend & Platform Engineer");
  EXPECT_EQ(first.external_job_id, "101");
  EXPECT_EQ(first.authoritative_url, "https://job-boards.greenhouse.io/acme/jobs/101");
  EXPECT_EQ(first.location, "Remote & Berlin");
  EXPECT_EQ(first.description.size(), 8000u);
  EXPECT_EQ(first.description, std::string(8000, 'x'));  // the markup is gone before the cut
  EXPECT_EQ(first.updated_at, "2026-12-01T10:00:00-05:00");
  EXPECT_EQ(first.source, "greenhouse:acme");
  EXPECT_EQ(first.canonical_key(), "greenhouse:acme inc:101");
  EXPECT_EQ((*jobs)[1].external_job_id, "104");
  EXPECT_EQ((*jobs)[1].location, "");

  const std::string out = json::to_text((*jobs)[1]);
  EXPECT_EQ(
      out.substr(0, out.find("\"description\"")),
      R"({"provider":"greenhouse","company":"Acme Inc","role":"Designer","externalJobId":"104",)"
      R"("authoritativeUrl":"https://job-boards.greenhouse.io/acme/jobs/104","location":"",)"
  );
  EXPECT_TRUE(out.ends_with(R"("updatedAt":"2026-12-01T10:00:00-05:00","source":"greenhouse:acme",)"
                            R"("canonicalKey":"greenhouse:acme inc:104"})")
  ) << out;

  // Without a company the token names the employer.
  auto unnamed = greenhouse("acme");
  ASSERT_TRUE(unnamed) << unnamed.error();
  EXPECT_EQ((*unnamed)[0].company, "acme");
}

// Greenhouse sends `content` as entity-escaped HTML: the description is the
// text a reader sees, and markup takes no part of the 8000 characters.
TEST(DiscoveryText, GreenhouseDescriptionsAreTheTextOfTheirMarkup) {
  std::string padded;  // 7,099 characters of text in over 10,000 of markup
  for (int i = 0; i < 100; ++i) {
    padded += "&lt;p&gt;&lt;span style=&quot;font-weight: 400;&quot;&gt;" + std::string(70, 'a' + i % 26) +
              "&lt;/span&gt;&lt;/p&gt;";
  }
  std::string padded_text;
  for (int i = 0; i < 100; ++i) padded_text += (i ? "\n" : "") + std::string(70, 'a' + i % 26);
  std::string over;  // 8,099 characters of text, cut inside the 99th paragraph
  std::string over_cut;
  for (int i = 0; i < 100; ++i) {
    std::string accents;
    for (int j = 0; j < 80; ++j) accents += "\xC3\xA9";
    over += "&lt;p&gt;&lt;em&gt;" + accents + "&lt;/em&gt;&lt;/p&gt;";
    if (i < 98) over_cut += accents + "\n";
  }
  for (int j = 0; j < 62; ++j) over_cut += "\xC3\xA9";
  struct Row {
    const char* name;
    std::string content;
    std::string description;
  };
  const Row rows[] = {
      {"escaped markup and a doubly escaped ampersand", "&lt;p&gt;Python &amp;amp; SQL&lt;/p&gt;", "Python & SQL"},
      {"nested lists",
       "&lt;ul&gt;&lt;li&gt;&lt;p&gt;Design APIs&lt;/p&gt;&lt;ul&gt;&lt;li&gt;REST&lt;/li&gt;&lt;li&gt;gRPC&lt;/li&gt;"
       "&lt;/ul&gt;&lt;/li&gt;&lt;/ul&gt;&lt;h2&gt;&lt;strong&gt;About&lt;/strong&gt;&lt;/h2&gt;",
       "Design APIs\nREST\ngRPC\nAbout"},
      // Inline tags stand inside words and before punctuation: they leave nothing.
      {"a closing strong before punctuation", "&lt;p&gt;Build it from &lt;strong&gt;scratch&lt;/strong&gt;!&lt;/p&gt;",
       "Build it from scratch!"},
      {"a link before a comma",
       "&lt;p&gt;Follow us on &lt;a href=&quot;https://x.example&quot;&gt;Twitter&lt;/a&gt;, "
       "LinkedIn&lt;/p&gt;",
       "Follow us on Twitter, LinkedIn"},
      {"a link before a full stop",
       "&lt;p&gt;Read about ITAR &lt;a href=&quot;/itar&quot;&gt;here&lt;/a&gt;.&lt;/p&gt;", "Read about ITAR here."},
      {"a span inside a Korean word",
       "&lt;p&gt;&lt;span&gt;\xEC\xB1\x84\xEC\x9A\xA9&lt;/span&gt;\xEC\x9D\x98 "
       "&lt;small&gt;&lt;sup&gt;1&lt;/sup&gt;&lt;/small&gt;&lt;font&gt;&lt;blink&gt;x&lt;/blink&gt;&lt;/font&gt;&lt;/"
       "p&gt;",
       "\xEC\xB1\x84\xEC\x9A\xA9\xEC\x9D\x98 1x"},
      // Block elements end their lines: a heading no longer runs into its text.
      {"headings and paragraphs",
       "&lt;h2&gt;About Anthropic&lt;/h2&gt;\n&lt;p&gt;Anthropic&amp;rsquo;s mission is&lt;/p&gt;"
       "&lt;h3&gt;&lt;strong&gt;The Role&lt;/strong&gt;&lt;/h3&gt;&lt;div&gt;Backend Software Engineers&lt;/div&gt;",
       "About Anthropic\nAnthropic\xE2\x80\x99s mission is\nThe Role\nBackend Software Engineers"},
      {"line feeds of the source are blanks", "&lt;p&gt;one\n   two\t&lt;/p&gt;\n\n\n&lt;P&gt;three&lt;/P&gt;",
       "one two\nthree"},
      {"breaks and empty paragraphs, one empty line at most",
       "&lt;p&gt;One&lt;br&gt;Two&lt;BR/&gt;&lt;br /&gt;&lt;br&gt;Three&lt;/p&gt;&lt;p&gt;&amp;nbsp;&lt;/p&gt;"
       "&lt;p&gt;&amp;nbsp;&lt;/p&gt;&lt;p&gt;Four&lt;/p&gt;&lt;p&gt;&amp;nbsp;&lt;/p&gt;&lt;br&gt;",
       "One\nTwo\n\nThree\n\nFour"},
      {"table cells and a rule",
       "&lt;table&gt;&lt;tr&gt;&lt;th&gt;Salary&lt;/th&gt;&lt;td&gt;$1 &amp;ndash; $2&lt;/td&gt;"
       "&lt;/tr&gt;&lt;/table&gt;&lt;hr&gt;&lt;section&gt;&lt;blockquote&gt;Quote&lt;/blockquote&gt;&lt;/section&gt;",
       "Salary\n$1 \xE2\x80\x93 $2\nQuote"},
      {"no-break spaces", "&lt;p&gt;Remote&amp;nbsp;&amp;nbsp;first&amp;nbsp;&lt;/p&gt;", "Remote first"},
      {"numeric references", "&lt;p&gt;Caf&amp;#233; &amp;#x2014; 5&amp;#8364;&lt;/p&gt;",
       "Caf\xC3\xA9 \xE2\x80\x94 5\xE2\x82\xAC"},
      {"an escaped < of the text", "&lt;p&gt;latency &amp;lt; 5 ms, throughput &amp;gt; 10k rps&lt;/p&gt;",
       "latency < 5 ms, throughput > 10k rps"},
      {"a bare < of the text", "&lt;p&gt;latency &lt; 5 ms and 1<2&lt;/p&gt;", "latency < 5 ms and 1<2"},
      {"a reference the text shows", "&lt;p&gt;write &amp;amp;amp; in HTML&lt;/p&gt;", "write &amp; in HTML"},
      {"comments", "&lt;!-- a <p> in a comment --&gt;&lt;p&gt;Shown&lt;/p&gt;", "Shown"},
      {"markup that never closes", "&lt;p&gt;Shown&lt;a href=&quot;x", "Shown"},
      {"8,000 characters only with the markup", padded, padded_text},
      {"cut at 8,000 characters", over, over_cut},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    engine::JsonFetch answer = [&](const std::string&) -> Result<json::Value> {
      return json::Value{
          {"jobs",
           json::Value::array({json::Value{
               {"id", 7}, {"title", "Engineer"}, {"absolute_url", "https://acme.example/7"}, {"content", row.content}}}
           )}};
    };
    auto jobs = engine::discover_greenhouse("acme", "", answer);
    ASSERT_TRUE(jobs) << jobs.error();
    ASSERT_EQ(jobs->size(), 1u);
    EXPECT_EQ(jobs->front().description, row.description);
  }
}

// Lever's postings fields are plain text: "<" and ">" in them are words.
TEST(DiscoveryText, LeverPlainTextKeepsAngleBrackets) {
  engine::JsonFetch answer = [](const std::string&) -> Result<json::Value> {
    return json::Value::array({json::Value{
        {"id", "p-1"},
        {"text", "Engineer <Platform>"},
        {"hostedUrl", "https://jobs.lever.co/acme/p-1"},
        {"categories", {{"location", "Berlin <> Remote"}}},
        {"descriptionPlain", "latency < 5 ms \xE2\x80\xA6 throughput > 10k rps\n\nR&amp;D"},
        {"additionalPlain", "  Benefits:\t<none listed>  "}}});
  };
  auto jobs = engine::discover_lever("acme", "", answer);
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ(jobs->front().role, "Engineer <Platform>");
  EXPECT_EQ(jobs->front().location, "Berlin <> Remote");
  EXPECT_EQ(
      jobs->front().description, "latency < 5 ms \xE2\x80\xA6 throughput > 10k rps\n\nR&D\nBenefits: <none listed>"
  );
}

// A Lever posting's responsibilities and requirements sit in `lists`, each a
// heading and HTML list items: the description reads them between the
// opening and the closing text, one item a line.
TEST(DiscoveryText, LeverDescriptionsHoldTheirLists) {
  struct Row {
    const char* name;
    json::Value posting;
    std::string description;
  };
  const Row rows[] = {
      {"opening, lists and closing",
       json::Value{
           {"descriptionPlain", "We build tools.\r\n\r\n\r\nFor   people.\n"},
           {"lists",
            json::Value::array({
                json::Value{
                    {"text", "What you&#39;ll do"},
                    {"content", "<li>Design <b>APIs</b></li><li>Ship &amp; measure</li>"}},
                json::Value{{"text", "  Requirements "}, {"content", "<li>5+ years</li>\n<li>latency &lt; 5 ms</li>"}},
            })},
           {"additionalPlain", "Benefits:\n  - remote"}},
       "We build tools.\n\nFor people.\nWhat you'll do\nDesign APIs\nShip & measure\nRequirements\n5+ years\n"
       "latency < 5 ms\nBenefits:\n- remote"},
      {"lists only",
       json::Value{
           {"lists", json::Value::array({json::Value{{"text", "Stack"}, {"content", "<ul><li>C++</li></ul>"}}})}},
       "Stack\nC++"},
      {"lists of the wrong shape are passed over",
       json::Value{
           {"descriptionPlain", "About"},
           {"lists", json::Value::array({json::Value("loose"), json::Value{{"text", ""}, {"content", ""}}})},
           {"additionalPlain", ""}},
       "About"},
      {"no lists", json::Value{{"descriptionPlain", "About"}, {"lists", "none"}, {"additionalPlain", "More"}},
       "About\nMore"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    json::Value posting = row.posting;
    posting["id"] = "p-1";
    posting["text"] = "Engineer";
    posting["hostedUrl"] = "https://jobs.lever.co/acme/p-1";
    engine::JsonFetch answer = [&](const std::string&) -> Result<json::Value> { return json::Value::array({posting}); };
    auto jobs = engine::discover_lever("acme", "", answer);
    ASSERT_TRUE(jobs) << jobs.error();
    ASSERT_EQ(jobs->size(), 1u);
    EXPECT_EQ(jobs->front().description, row.description);
  }
}

TEST_F(Discovery, AtMostFiveHundredJobs) {
  auto jobs = greenhouse("large");
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 500u);
  EXPECT_EQ(jobs->back().external_job_id, "500");

  auto postings = lever("thousand");
  ASSERT_TRUE(postings) << postings.error();
  EXPECT_EQ(postings->size(), 500u);
  EXPECT_EQ(requests_for("/v0/postings/thousand"), 5u);
  EXPECT_EQ(apis_->requests().back(), "/v0/postings/thousand?skip=400&limit=100");
}

TEST_F(Discovery, LeverPagesUntilAShortPage) {
  auto full = lever("hundred");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->size(), 100u);
  EXPECT_EQ(requests_for("/v0/postings/hundred"), 2u);

  auto jobs = lever("acme");
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ((*jobs)[0].authoritative_url, "https://jobs.lever.co/acme/post-1");
  EXPECT_EQ((*jobs)[1].authoritative_url, "https://jobs.lever.co/acme/post-2/apply");
  EXPECT_EQ((*jobs)[0].description, "About\nMore");
  EXPECT_EQ((*jobs)[0].location, "Remote");
  EXPECT_EQ((*jobs)[0].updated_at, "");
  EXPECT_EQ((*jobs)[0].source, "lever:acme");
  EXPECT_EQ((*jobs)[0].canonical_key(), "lever:acme:post-1");
  EXPECT_EQ(requests_for("/v0/postings/acme"), 1u);
}

TEST_F(Discovery, AnswersThatCannotBeUsedEndTheRun) {
  struct Row {
    const char* provider;
    const char* account;
    const char* message;
  };
  const Row rows[] = {
      {"greenhouse", "broken", "Discovery returned HTTP 500"},
      {"greenhouse", "html", "Discovery endpoint did not return JSON"},
      {"greenhouse", "nolist", "Greenhouse response has no jobs list"},
      {"greenhouse", "over", "Discovery response exceeded the 16 MiB safety limit"},
      {"lever", "flat", "Lever response is not a postings list"},
  };
  for (const auto& row : rows) {
    auto jobs = std::string(row.provider) == "lever" ? lever(row.account) : greenhouse(row.account);
    ASSERT_FALSE(jobs) << row.account;
    EXPECT_EQ(jobs.error(), row.message) << row.account;
  }
  auto exact = greenhouse("exact");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_TRUE(exact->empty());
}

TEST_F(Discovery, RedirectsStayOnHttpsAndPeersAreVerified) {
  auto moved = greenhouse("moved");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->size(), 2u);

  auto downgraded = greenhouse("downgrade");
  ASSERT_FALSE(downgraded);
  EXPECT_TRUE(downgraded.error().starts_with("Discovery request failed: ")) << downgraded.error();

  // The system's authorities do not know the fixture's.
  auto system_fetch = engine::discovery_fetch();
  ASSERT_TRUE(system_fetch) << system_fetch.error();
  auto unverified = engine::discover_greenhouse("acme", "", *system_fetch, apis_->greenhouse_root());
  ASSERT_FALSE(unverified);
  EXPECT_TRUE(unverified.error().starts_with("Discovery request failed: ")) << unverified.error();
}

TEST(DiscoveryAccounts, BadTokensFailBeforeAnyRequest) {
  int fetched = 0;
  engine::JsonFetch counting = [&](const std::string&) -> Result<json::Value> {
    ++fetched;
    return json::Value::array();
  };
  const std::string tokens[] = {"", "a/b", "acme?x", "caf\xC3\xA9", std::string(129, 'a'), "a b"};
  for (const auto& token : tokens) {
    auto greenhouse = engine::discover_greenhouse(token, "", counting);
    ASSERT_FALSE(greenhouse);
    EXPECT_EQ(greenhouse.error(), "Invalid Greenhouse board token");
    auto lever = engine::discover_lever(token, "", counting);
    ASSERT_FALSE(lever);
    EXPECT_EQ(lever.error(), "Invalid Lever site");
  }
  EXPECT_EQ(fetched, 0);

  std::vector<std::string> asked;
  engine::JsonFetch recording = [&](const std::string& url) -> Result<json::Value> {
    asked.push_back(url);
    if (url.find("/postings/") != std::string::npos) return json::Value::array();
    return json::Value{{"jobs", json::Value::array()}};
  };
  ASSERT_TRUE(engine::discover_lever(std::string(128, 'a'), "", recording, "https://api.example/v0/postings/"));
  ASSERT_TRUE(engine::discover_greenhouse("Acme_Co-1", "", recording));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], "https://api.example/v0/postings/" + std::string(128, 'a') + "?mode=json&skip=0&limit=100");
  EXPECT_EQ(asked[1], "https://boards-api.greenhouse.io/v1/boards/Acme_Co-1/jobs?content=true");
}

// A job without an id is known by its canonical address.
TEST(DiscoveredJobs, CanonicalKey) {
  engine::DiscoveredJob job;
  job.provider = "lever";
  job.company =
      "  \xC3\x84"
      "CME Stra\xC3\x9F"
      "e ";
  job.authoritative_url = "HTTPS://Jobs.Lever.co/acme/1/?x=1#y";
  EXPECT_EQ(
      job.canonical_key(),
      "lever:\xC3\xA4"
      "cme strasse:https://jobs.lever.co/acme/1"
  );
}

TEST(LinkedInLinks, ExternalApplyAddress) {
  const std::pair<const char*, const char*> rows[] = {
      {"https://www.linkedin.com/safety/go?url=https%3A%2F%2Fforms.example.net%2Fapply%3Fid%3D1&trk=x",
       "https://forms.example.net/apply?id=1"},
      {"https://www.linkedin.com/safety/go/?url=%20https://forms.example.net/a%20", "https://forms.example.net/a"},
      {"https://www.linkedin.com/safety/go?url=http%3A%2F%2Fforms.example.net%2Fapply", ""},
      {"https://www.linkedin.com/safety/go?trk=x", ""},
      {"https://www.linkedin.com/safety/go?url=javascript%3Aalert(1)", ""},
      {"  https://careers.example.com/jobs/1  ", "https://careers.example.com/jobs/1"},
      {"http://careers.example.com/jobs/1", ""},
      {"https://evil.example/safety/go?url=https://x.example/",
       "https://evil.example/safety/go?url=https://x.example/"},
      {"not a url", ""},
  };
  for (const auto& [url, expected] : rows) {
    EXPECT_EQ(engine::resolve_linkedin_external_apply_url(url), expected) << url;
  }
}

TEST(LinkedInLinks, ClosedListings) {
  EXPECT_TRUE(engine::linkedin_application_unavailable("<p>No   longer ACCEPTING applications</p>"));
  EXPECT_TRUE(engine::linkedin_application_unavailable("Sorry, this job has expired."));
  EXPECT_TRUE(engine::linkedin_application_unavailable("Applications are closed"));
  EXPECT_TRUE(engine::linkedin_application_unavailable("This job is no longer available"));
  EXPECT_FALSE(engine::linkedin_application_unavailable("Accepting applications until Friday"));
}

TEST(LinkedInLinks, Classification) {
  using Links = std::vector<engine::LinkRecord>;
  const std::string easy = "https://www.linkedin.com/jobs/view/42/apply/?openSDUIApplyFlow=true";
  const std::string go = "https://www.linkedin.com/safety/go?url=https%3A%2F%2Fforms.example.net%2Fa";
  struct Row {
    const char* name;
    Links links;
    std::string target;
    std::string mode;
    std::string url;
  };
  const Row rows[] = {
      {"easy apply by address", {{easy, "Save", ""}}, "42", "linkedin_easy_apply", easy},
      {"easy apply by text", {{"#", "  Easy   Apply ", ""}}, "", "linkedin_easy_apply", "#"},
      {"easy apply ends the search",
       {{go, "Apply", ""}, {easy, "x", ""}, {go, "apply", ""}},
       "42",
       "linkedin_easy_apply",
       easy},
      {"external through the redirect", {{go, "Apply now", ""}}, "42", "external_ats", "https://forms.example.net/a"},
      {"a later apply link wins, even empty",
       {{go, "Apply", ""}, {"https://www.linkedin.com/safety/go?url=http://x.example/", "Apply", ""}},
       "",
       "unavailable",
       ""},
      {"plain http only", {{"http://forms.example.net/a", "Apply", ""}}, "", "unavailable", ""},
      {"other jobs' context ids are passed over",
       {{"https://www.linkedin.com/jobs/view/7/apply/?openSDUIApplyFlow=true", "Easy Apply", "7"},
        {go, "Apply", "9"},
        {go, "Apply", "42"}},
       "42",
       "external_ats",
       "https://forms.example.net/a"},
      {"another job's link by its address",
       {{"https://www.linkedin.com/jobs/view/7/apply/?openSDUIApplyFlow=true", "Easy Apply", ""}},
       "42",
       "unavailable",
       ""},
      {"without a target every link counts",
       {{"https://www.linkedin.com/jobs/view/7/apply/?openSDUIApplyFlow=true", "", "7"}},
       "",
       "linkedin_easy_apply",
       "https://www.linkedin.com/jobs/view/7/apply/?openSDUIApplyFlow=true"},
      {"nothing", {{"https://www.linkedin.com/jobs/", "Jobs", ""}}, "42", "unavailable", ""},
      {"another job's slug-form link is passed over",
       {{"https://www.linkedin.com/jobs/view/designer-at-slack-3829103847/apply/?openSDUIApplyFlow=true", "", ""},
        {"https://www.linkedin.com/jobs/view/engineer-at-acme-42/apply/?openSDUIApplyFlow=true", "", ""}},
       "42",
       "linkedin_easy_apply",
       "https://www.linkedin.com/jobs/view/engineer-at-acme-42/apply/?openSDUIApplyFlow=true"},
  };
  for (const auto& row : rows) {
    auto got = engine::classify_linkedin_apply_links(row.links, row.target);
    EXPECT_EQ(got.mode, row.mode) << row.name;
    EXPECT_EQ(got.apply_url, row.url) << row.name;
  }
}

}  // namespace
}  // namespace tovrin::control::testing
