// The control program's pure rules: link rules, site rules, answers and
// request files.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "harness/temp_dir.h"
#include "sidecars/tovrin/application_engine/discovery.h"
#include "sidecars/tovrin/application_engine/links.h"
#include "sidecars/tovrin/controller/answer.h"
#include "sidecars/tovrin/controller/controller.h"
#include "sidecars/tovrin/control/request.h"
#include "sidecars/tovrin/control/worker.h"

namespace tovrin::control {
namespace {

namespace engine = sidecar::application_engine;

TEST(LinkRules, ProviderJobIdAndCanonicalUrl) {
  struct Row {
    const char* url;
    const char* provider;
    const char* job_id;
    const char* canonical;
  };
  const Row rows[] = {
      {"https://boards.greenhouse.io/acme/jobs/123?gh_src=x", "greenhouse", "",
       "https://boards.greenhouse.io/acme/jobs/123"},
      {"https://JOB-BOARDS.Greenhouse.IO/acme/jobs/9/", "greenhouse", "",
       "https://job-boards.greenhouse.io/acme/jobs/9"},
      {"https://jobs.lever.co/acme/abc-def/", "lever", "", "https://jobs.lever.co/acme/abc-def"},
      {"https://notlever.co.example.com/x", "generic_hosted", "", "https://notlever.co.example.com/x"},
      {"https://www.linkedin.com/jobs/view/4012345678/?refId=1", "linkedin", "4012345678",
       "https://www.linkedin.com/jobs/view/4012345678"},
      {"https://www.linkedin.com/jobs/view/4012345678/apply/", "linkedin", "4012345678",
       "https://www.linkedin.com/jobs/view/4012345678"},
      {"https://linkedin.com/jobs/search/?currentJobId=77&keywords=x", "linkedin", "77",
       "https://www.linkedin.com/jobs/view/77"},
      {"https://www.linkedin.com/jobs/search/?currentJobId=abc&jobPostingId=88", "linkedin", "88",
       "https://www.linkedin.com/jobs/view/88"},
      {"https://www.linkedin.com/jobs/collections/recommended/?keywords=x#top", "linkedin", "",
       "https://www.linkedin.com/jobs/collections/recommended"},
      {"https://www.linkedin.com/jobs/view/12abc", "linkedin", "", "https://www.linkedin.com/jobs/view/12abc"},
      // Only LinkedIn's own hosts carry job ids.
      {"https://evil-linkedin.com/jobs/view/5", "generic_hosted", "", "https://evil-linkedin.com/jobs/view/5"},
      {"  https://Careers.Example.com:8443/Jobs/7//  ", "generic_hosted", "",
       "https://careers.example.com:8443/Jobs/7"},
      {"http://careers.example.com/", "generic_hosted", "", "http://careers.example.com"},
      {"not a url", "generic_hosted", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(engine::detect_provider(row.url), row.provider);
    EXPECT_EQ(engine::linkedin_job_id(row.url), row.job_id);
    EXPECT_EQ(engine::canonical_application_url(row.url), row.canonical);
  }
}

// LinkedIn job links as they are shared: the id after a slug is the job's id,
// so every form of one job has one canonical page, one key, and passes the
// Easy Apply choice for that job and no other.
TEST(LinkRules, LinkedInJobLinksInTheWild) {
  const std::string job = "4464770430";
  const std::string page = "https://www.linkedin.com/jobs/view/4464770430";
  struct Row {
    std::string url;
    std::string job_id;
    std::string canonical;
  };
  const Row rows[] = {
      {"https://www.linkedin.com/jobs/view/4464770430", job, page},
      {"https://www.linkedin.com/jobs/view/4464770430/", job, page},
      {"https://www.linkedin.com/jobs/view/software-engineer-at-appinventiv-4464770430", job, page},
      {"https://www.linkedin.com/jobs/view/software-engineer-at-appinventiv-4464770430?trk=public_jobs_topcard-title",
       job, page},
      {"https://uk.linkedin.com/jobs/view/ing%C3%A9nieur-at-acme-4464770430/?refId=a%3D%3D&trackingId=b", job, page},
      {"https://www.linkedin.com/jobs/view/software-engineer-at-appinventiv-4464770430/apply/?openSDUIApplyFlow=true",
       job, page},
      {"https://www.linkedin.com/jobs/search/?currentJobId=4464770430&keywords=engineer", job, page},
      {"https://www.linkedin.com/jobs/view/product-designer-at-slack-3829103847?trk=public_jobs", "3829103847",
       "https://www.linkedin.com/jobs/view/3829103847"},
      // No id: the address is kept as it is, and the link is nobody else's.
      {"https://www.linkedin.com/jobs/view/software-engineer-at-appinventiv", "",
       "https://www.linkedin.com/jobs/view/software-engineer-at-appinventiv"},
      {"https://www.linkedin.com/jobs/view/engineer-v2/", "", "https://www.linkedin.com/jobs/view/engineer-v2"},
      {"https://www.linkedin.com/jobs/view/-/", "", "https://www.linkedin.com/jobs/view/-"},
      {"https://careers.example.com/jobs/view/engineer-at-acme-4464770430", "",
       "https://careers.example.com/jobs/view/engineer-at-acme-4464770430"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(engine::linkedin_job_id(row.url), row.job_id);
    EXPECT_EQ(engine::canonical_application_url(row.url), row.canonical);

    const auto choice = engine::classify_linkedin_apply_links({{row.url, "Easy Apply", ""}}, job);
    const bool other_job = !row.job_id.empty() && row.job_id != job;
    EXPECT_EQ(choice.mode, other_job ? "unavailable" : "linkedin_easy_apply");

    engine::DiscoveredJob found;
    found.provider = "linkedin";
    found.company = "Appinventiv";
    found.authoritative_url = row.url;
    EXPECT_EQ(found.canonical_key(), "linkedin:appinventiv:" + row.canonical);
  }
}

TEST(SiteRules, GreenhouseEmbedAddress) {
  const std::pair<const char*, const char*> rows[] = {
      {"https://boards.greenhouse.io/acme/jobs/4012",
       "https://job-boards.greenhouse.io/embed/job_app?for=acme&token=4012"},
      {"https://job-boards.greenhouse.io/acme_co-1/jobs/77/",
       "https://job-boards.greenhouse.io/embed/job_app?for=acme_co-1&token=77"},
      {"https://boards.greenhouse.io/acme/jobs/4012/apply", ""},
      {"https://boards.greenhouse.io/acme/jobs/", ""},
      {"https://boards.greenhouse.io/acme", ""},
      {"https://boards.greenhouse.io/a.b/jobs/1", ""},
      {"https://eu.greenhouse.io/acme/jobs/1", ""},
      {"https://careers.example.com/acme/jobs/1", ""},
  };
  for (const auto& [url, expected] : rows) {
    SCOPED_TRACE(url);
    EXPECT_EQ(greenhouse_embed_url(url).value_or(""), expected);
  }
  EXPECT_FALSE(greenhouse_embed_url("https://boards.greenhouse.io/" + std::string(129, 'a') + "/jobs/1"));
  EXPECT_TRUE(greenhouse_embed_url("https://boards.greenhouse.io/" + std::string(128, 'a') + "/jobs/1"));
}

TEST(SiteRules, SignedInSessions) {
  struct Row {
    const char* source;
    const char* url;
    bool ready;
  };
  const Row rows[] = {
      {"google", "https://mail.google.com/mail/u/0/#inbox", true},
      {"google", "https://accounts.google.com/signin", false},
      {"linkedin", "https://www.linkedin.com/feed/", true},
      {"linkedin", "https://linkedin.com/jobs/view/1", true},
      {"linkedin", "https://www.linkedin.com/Login?x", false},
      {"linkedin", "https://www.linkedin.com/checkpoint/challenge", false},
      {"linkedin", "https://notlinkedin.com/feed", false},
      {"lever", "https://jobs.lever.co/x", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(provider_session_ready(row.source, row.url), row.ready);
  }
}

// The line is pure ASCII with lower-case escapes, a pair of them above
// U+FFFF; a text that is not one answer object does not read as one.
TEST(Answers, EscapeOnTheLine) {
  InspectionAnswer plan;
  plan.target_id = "t";
  plan.fields = {{"n", "#n", "", false, "text"}};
  plan.loaded_url = "https://careers.example.com/caf\xC3\xA9";
  plan.inspected_fields = 2;
  plan.handoff = HandoffState{.target_id = "t", .tab_url = "u"};
  EXPECT_EQ(
      answer_line(plan), R"({"targetId":"t","provider":"","authoritativeUrl":"",)"
                         R"("fields":[{"name":"n","selector":"#n","value":"","required":false,"kind":"text"}],)"
                         R"("unknownRequiredFields":[],"humanReasons":[],"ready":false,"inspectedFields":2,)"
                         R"("loadedUrl":"https://careers.example.com/caf\u00e9","formUrl":"",)"
                         R"("handoff":{"targetId":"t","tabUrl":"u","state":"waiting_for_user"}})"
                         "\n"
  );
  EXPECT_EQ(
      answer_line(HandoffListAnswer{{{"\xF0\x9F\x98\x80", "https://x/"}}}),
      R"({"count":1,"tabs":[{"targetId":"\ud83d\ude00","tabUrl":"https://x/"}]})"
      "\n"
  );
  EXPECT_EQ(
      answer_line(HandoffCloseAnswer{}), R"({"closed":0,"targetIds":[]})"
                                         "\n"
  );
  EXPECT_FALSE(json::decode_text<HandoffCloseAnswer>("[1]"));
  EXPECT_FALSE(json::decode_text<HandoffCloseAnswer>(R"({"targetIds":[]} x)"));
}

class RequestFiles : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& bytes) {
    auto path = dir_ / ("r" + std::to_string(++count_) + ".json");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  tovrin::testing::TempDir dir_{"tovrin-control-request"};
  int count_ = 0;
};

TEST_F(RequestFiles, KeysAndShapes) {
  auto request = read_request_file(write(R"({"targetId":"t-1","profile":{"fullName":"A"},"targetIds":["a"]})"));
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request_text(*request, "targetId").value_or(""), "t-1");
  EXPECT_EQ(request_text(*request, "authoritativeUrl").error(), "missing field `authoritativeUrl`");
  EXPECT_EQ(request_profile(*request).value_or(nullptr)["fullName"], "A");
  EXPECT_EQ(request_target_ids(*request).value_or(std::vector<std::string>{}), std::vector<std::string>{"a"});

  auto wrong = read_request_file(write(R"({"targetId":5,"profile":"x","targetIds":"a"})"));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(request_text(*wrong, "targetId").error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(request_profile(*wrong).error(), "invalid type: string \"x\", expected a map");
  EXPECT_EQ(request_target_ids(*wrong).error(), "targetIds must be an array of application target IDs");
  auto number = read_request_file(write(R"({"targetIds":["a",1]})"));
  ASSERT_TRUE(number);
  EXPECT_EQ(request_target_ids(*number).error(), "targetIds must be an array of application target IDs");
  auto absent = read_request_file(write("{}"));
  ASSERT_TRUE(absent);
  EXPECT_TRUE(request_target_ids(*absent).value_or(std::vector<std::string>{"x"}).empty());

  EXPECT_FALSE(read_request_file(write("[]")));
  EXPECT_FALSE(read_request_file(write("{\"a\":\"\xFF\"}")));
  EXPECT_FALSE(read_request_file(write("{\"a\":")));
  EXPECT_FALSE(read_request_file(dir_ / "missing.json"));
  EXPECT_FALSE(read_request_file(dir_.path()));
  // 8 MiB at most.
  EXPECT_TRUE(read_request_file(write("{\"a\":1}" + std::string(kRequestFileLimit - 7, ' '))));
  EXPECT_FALSE(read_request_file(write("{\"a\":1}" + std::string(kRequestFileLimit - 6, ' '))));
}

TEST(Screenshots, FileNamesAreTheSessionAndTheUtcTime) {
  auto name = screenshot_file_name("session-1");
  ASSERT_TRUE(name) << name.error();
  EXPECT_TRUE(std::regex_match(*name, std::regex(R"(session-1-\d{8}T\d{12}Z\.png)"))) << *name;
  for (const std::string& bad : {std::string("../x"), std::string("a/b"), std::string("a\0b", 3)}) {
    auto refused = screenshot_file_name(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Screenshot session id must be a plain file name");
  }
}

}  // namespace
}  // namespace tovrin::control
