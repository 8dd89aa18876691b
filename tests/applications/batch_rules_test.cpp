#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <sstream>

#include "applications/batch_plan.h"
#include "applications/fixture_pilots.h"
#include "applications/target_dedupe.h"
#include "common/json/reader.h"

namespace tovrin::applications {
namespace {

template <typename T>
std::string to_json(const T& value) {
  std::string out;
  json::Writer w(out);
  write_json(w, value);
  return out;
}

TEST(BatchPlan, SizesOutsideTheRangeAreRefused) {
  for (std::uint32_t total : {0u, 251u, 4294967295u}) {
    const auto plan = plan_application_batch(total);
    ASSERT_FALSE(plan) << total;
    EXPECT_EQ(plan.error(), "Application batch size must be between 1 and 250");
  }
}

TEST(BatchPlan, SharesOfThirtieths) {
  const struct {
    std::uint32_t total;
    std::string expected;
  } cases[] = {
      {1,
       R"({"lanes":[{"channel":"direct_research","count":0,"lane":"direct_ats"},{"channel":"linkedin","count":0,"lane":"linkedin_jobs"},{"channel":"linkedin","count":0,"lane":"linkedin_dm"},{"channel":"linkedin","count":0,"lane":"linkedin_feed"},{"channel":"verified_email","count":0,"lane":"verified_email"},{"channel":"investor_network","count":0,"lane":"investor_network"},{"channel":"staffing_recruitment","count":1,"lane":"staffing_partner"}],"p1TokenCap":3500,"standardTokenCap":1850,"total":1})"},
      {30,
       R"({"lanes":[{"channel":"direct_research","count":12,"lane":"direct_ats"},{"channel":"linkedin","count":6,"lane":"linkedin_jobs"},{"channel":"linkedin","count":2,"lane":"linkedin_dm"},{"channel":"linkedin","count":2,"lane":"linkedin_feed"},{"channel":"verified_email","count":3,"lane":"verified_email"},{"channel":"investor_network","count":2,"lane":"investor_network"},{"channel":"staffing_recruitment","count":3,"lane":"staffing_partner"}],"p1TokenCap":3500,"standardTokenCap":1850,"total":30})"},
      {250,
       R"({"lanes":[{"channel":"direct_research","count":100,"lane":"direct_ats"},{"channel":"linkedin","count":50,"lane":"linkedin_jobs"},{"channel":"linkedin","count":16,"lane":"linkedin_dm"},{"channel":"linkedin","count":16,"lane":"linkedin_feed"},{"channel":"verified_email","count":25,"lane":"verified_email"},{"channel":"investor_network","count":16,"lane":"investor_network"},{"channel":"staffing_recruitment","count":27,"lane":"staffing_partner"}],"p1TokenCap":3500,"standardTokenCap":1850,"total":250})"},
  };
  for (const auto& c : cases) {
    const auto plan = plan_application_batch(c.total);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(to_json(*plan), c.expected) << c.total;
  }
}

TEST(BatchPlan, EveryTotalIsSplitWhole) {
  for (std::uint32_t total = 1; total <= kMaxBatchSize; ++total) {
    const auto plan = plan_application_batch(total);
    ASSERT_TRUE(plan);
    const std::uint32_t sum = std::accumulate(
        plan->lanes.begin(), plan->lanes.end(), 0u, [](std::uint32_t s, const LaneCount& l) { return s + l.count; }
    );
    EXPECT_EQ(sum, total);
  }
}

records::ApplicationTarget target(
    std::string id, std::string company, std::string role, std::string job, std::string url
) {
  records::ApplicationTarget t;
  t.id = std::move(id);
  t.batch_id = "b";
  t.company = std::move(company);
  t.role = std::move(role);
  t.external_job_id = std::move(job);
  t.authoritative_url = std::move(url);
  t.priority = "p1";
  t.state = "qualified";
  return t;
}

std::vector<std::string> ids(const std::vector<records::ApplicationTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) out.push_back(t.id);
  return out;
}

TEST(Dedupe, SuppressesRepeatsInIncomingOrder) {
  const std::vector<records::ApplicationTarget> incoming = {
      target("a", "Acme", "Engineer", "J-1", "https://acme.example/1"),
      target("b", "ACME!", "Other", " j 1 ", "https://acme.example/2"),  // same company and job id
      target("c", "Beta", "Engineer", "", "https://beta.example/jobs/7?src=x"),
      target("d", "Gamma", "Engineer", "", "https://BETA.example/jobs/7/"),  // same URL key
      target("e", "Delta", "SRE", "", "not a url"),
      target("f", "delta", "sre", "", ""),                  // company and role
      target("g", "\xe5\xb7\xa5", "\xe5\xb7\xa5", "", ""),  // no key at all
      target("h", "\xe5\xb7\xa5", "\xe5\xb7\xa5", "", ""),  // ... so never suppressed
      target("i", "Known", "Engineer", "K-1", ""),
      target("j", "Other", "Engineer", "K-2", ""),
  };
  const std::vector<std::string> known = {"known|job:k 1", "OTHER|job:k 2", ""};
  const TargetDedupeResult result = dedupe_target_batch(incoming, known);
  EXPECT_EQ(ids(result.accepted), (std::vector<std::string>{"a", "c", "e", "g", "h", "j"}));
  EXPECT_EQ(ids(result.suppressed), (std::vector<std::string>{"b", "d", "f", "i"}));
  for (const auto& t : result.accepted) EXPECT_EQ(t.state, "deduplicated");
  for (const auto& t : result.suppressed) EXPECT_EQ(t.state, "duplicate_suppressed");
}

// A job id keys a target only with a company the normal form keeps; an
// employer named only in another script is keyed by its address, as a target
// without a job id is, so its second copy is still caught.
TEST(Dedupe, JobIdWithoutAUsableCompanyFallsBackToTheUrl) {
  const std::string japanese = "\xE6\xA0\xAA\xE5\xBC\x8F\xE4\xBC\x9A\xE7\xA4\xBE";  // a company limited by shares
  const std::string cyrillic = "\xD0\x9E\xD0\x9E\xD0\x9E \xD0\xA0\xD0\xBE\xD0\xBC\xD0\xB0\xD1\x88\xD0\xBA\xD0\xB0";
  const std::string arabic =
      "\xD8\xB4\xD8\xB1\xD9\x83\xD8\xA9 \xD8\xA7\xD9\x84\xD8\xA7\xD8\xAA\xD8\xB5\xD8\xA7\xD9\x84\xD8\xA7\xD8\xAA";
  struct Row {
    const char* name;
    std::string company;
    std::string job;
    std::string url;
    std::string repeat_url;  // the second copy's address
    bool suppressed;
  };
  const Row rows[] = {
      {"CJK with job id", japanese, "4821", "https://careers.example.jp/jobs/4821",
       "https://CAREERS.example.jp/jobs/4821/?src=x", true},
      {"CJK without job id", japanese, "", "https://careers.example.jp/jobs/4821",
       "https://careers.example.jp/jobs/4821", true},
      {"Cyrillic with job id", cyrillic, "R-77", "https://hh.example/vacancy/77", "https://hh.example/vacancy/77#apply",
       true},
      {"Cyrillic without job id", cyrillic, "", "https://hh.example/vacancy/77", "https://hh.example/vacancy/77", true},
      {"Arabic with job id", arabic, "5510", "https://jobs.example.sa/5510", "https://jobs.example.sa/5510", true},
      {"Arabic without job id", arabic, "", "https://jobs.example.sa/5510", "https://jobs.example.sa/5510", true},
      {"same job id, other addresses", japanese, "4821", "https://a.example/1", "https://b.example/1", false},
      {"job id and no address: no key", japanese, "4821", "", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<records::ApplicationTarget> incoming = {
        target("a", row.company, row.company, row.job, row.url),
        target("b", row.company, row.company, row.job, row.repeat_url)};
    const TargetDedupeResult result = dedupe_target_batch(incoming, {});
    EXPECT_EQ(ids(result.suppressed), row.suppressed ? std::vector<std::string>{"b"} : std::vector<std::string>{});
  }
  // A known address key catches the first copy as well.
  const auto known = dedupe_target_batch(
      std::vector{target("a", arabic, "", "5510", "https://jobs.example.sa/5510")},
      std::vector<std::string>{"url:https://jobs.example.sa/5510"}
  );
  EXPECT_EQ(ids(known.suppressed), std::vector<std::string>{"a"});
}

TEST(Dedupe, AnswerShape) {
  const std::vector<records::ApplicationTarget> incoming = {
      target("a", "Acme", "Eng", "1", ""), target("b", "Acme", "Eng", "1", "")};
  EXPECT_EQ(
      to_json(dedupe_target_batch(incoming, {})),
      R"({"accepted":[{"id":"a","batchId":"b","company":"Acme","role":"Eng","lane":"linkedin_dm","authoritativeUrl":"","externalJobId":"1","location":"","sourceEvidence":[],"priority":"p1","state":"deduplicated","tokensUsed":0}],"suppressed":[{"id":"b","batchId":"b","company":"Acme","role":"Eng","lane":"linkedin_dm","authoritativeUrl":"","externalJobId":"1","location":"","sourceEvidence":[],"priority":"p1","state":"duplicate_suppressed","tokensUsed":0}]})"
  );
}

// The shared vectors: a target whose key is known is suppressed exactly when
// it has a key at all.
TEST(Dedupe, SharedVectors) {
  std::ifstream in(TOVRIN_SOURCE_DIR "/tests/vectors/duplicate-keys.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const Result<json::Value> vectors = json::parse(text.str());
  ASSERT_TRUE(vectors) << vectors.error();
  for (const auto& v : vectors->at("keys")) {
    const std::string key = v.at("key").get<std::string>();
    const records::ApplicationTarget t = target(
        "x", v.at("company").get<std::string>(), v.at("role").get<std::string>(),
        v.at("externalJobId").get<std::string>(), v.at("authoritativeUrl").get<std::string>()
    );
    const TargetDedupeResult result = dedupe_target_batch(std::span(&t, 1), std::vector<std::string>{key});
    EXPECT_EQ(result.suppressed.size(), key.empty() ? 0u : 1u) << v.at("name").get<std::string>();
  }
}

TEST(FixturePilots, Reports) {
  EXPECT_EQ(
      to_json(run_application_fixture_pilot()),
      R"({"fixtureOnly":true,"channelsTested":5,"pathsTested":7,"receiptsVerified":7,"duplicatesSuppressed":1,"humanHandoffsVerified":2,"results":[{"lane":"linkedin_dm","channel":"linkedin","finalState":"receipt_verified","authoritativeReceipt":true},{"lane":"linkedin_jobs","channel":"linkedin","finalState":"receipt_verified","authoritativeReceipt":true},{"lane":"linkedin_feed","channel":"linkedin","finalState":"receipt_verified","authoritativeReceipt":true},{"lane":"verified_email","channel":"verified_email","finalState":"receipt_verified","authoritativeReceipt":true},{"lane":"direct_ats","channel":"direct_research","finalState":"receipt_verified","authoritativeReceipt":true},{"lane":"investor_network","channel":"investor_network","finalState":"receipt_verified","authoritativeReceipt":true},{"lane":"staffing_partner","channel":"staffing_recruitment","finalState":"receipt_verified","authoritativeReceipt":true}]})"
  );
  EXPECT_EQ(
      to_json(run_application_batch_stress_pilot()),
      R"({"fixtureOnly":true,"batchesTested":10,"targetsPerBatch":10,"targetsProcessed":100,"receiptsVerified":100,"duplicatesSuppressed":10,"humanHandoffsVerified":20,"failures":[]})"
  );
}

}  // namespace
}  // namespace tovrin::applications
