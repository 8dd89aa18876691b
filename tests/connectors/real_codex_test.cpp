// The real Codex client (pinned in tests/clients) as an app server against a
// loopback Responses API: what a user meets when the service refuses a
// question, and what a thread's requests carry over an interview.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

#include "connectors/connectors_testing.h"
#include "harness/engine_service.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/connectors/codex.h"

namespace tovrin::sidecar::connectors {
namespace {

namespace harness = ::tovrin::testing;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class RealCodex : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, value] : harness::real_clients(dir.path(), service)) env.set(name, value);
    // The user's rules for a coding agent, which no product thread carries.
    std::ofstream(dir.path() / ".codex" / "AGENTS.md") << "USER-AGENT-RULES: always run the tests first.\n";
  }

  std::unique_ptr<CodexAppServerConnector> engine(CodexSettings settings = {}) {
    auto made = codex_cli(std::nullopt, std::move(settings));
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : nullptr;
  }

  harness::FakeEngineService service;
  harness::TempDir dir{"tovrin-real-codex"};
  testing::ScopedEnv env;
};

TEST_F(RealCodex, EachRefusalFailsTheQuestionInTheServicesWordsAndTheServerStays) {
  auto codex = engine();
  ASSERT_TRUE(codex);
  const auto pid = codex->server_pid();
  const ReasonerRequest request{"Why Rust?", "", "", std::nullopt};
  struct Case {
    harness::EngineFault fault;
    std::string failure;
  };
  const Case cases[] = {
      {harness::EngineFault::bad_key,
       "Codex turn did not complete: unexpected status 401 Unauthorized: Incorrect API key provided: sk-fake."},
      {harness::EngineFault::rate_limited, "Codex turn did not complete: exceeded retry limit, last status: 429"},
      {harness::EngineFault::unknown_model,
       "Codex turn did not complete: The model `gpt-5.4-mini` does not exist or you do not have access to it."},
      {harness::EngineFault::server_error, "Codex turn did not complete: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    service.set_fault(c.fault);
    auto answer = codex->answer(request);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(c.failure)) << answer.error();
    EXPECT_EQ(answer.error().find("Reconnecting"), std::string::npos) << answer.error();
    // Interrupted, not ended: the next question finds the same server.
    EXPECT_EQ(codex->server_pid(), pid);
  }
  service.set_fault(harness::EngineFault::none);
  auto answer = codex->answer(request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "I led the migration.");
  EXPECT_EQ(codex->server_pid(), pid);
}

// Ten questions of an interview with a 12,000-character candidate context:
// the context rides once in every request, no tools and none of the user's
// AGENTS.md are in it, and the requests grow only by the earlier turns' short
// text until the thread is renewed. The service is named only in the user's
// config.toml, which the client still reads.
TEST_F(RealCodex, TheContextGoesOnceAndTheRequestsStaySmall) {
  std::string context;
  while (context.size() < 12'000) context += "Built billing systems at Acme. ";
  context.resize(12'000);
  auto codex = engine({.candidate_context = context});
  ASSERT_TRUE(codex);
  const auto before = service.answer_requests().size();
  for (int question = 1; question <= 10; ++question) {
    const ReasonerRequest request{
        "Question " + std::to_string(question) + ": why did you leave?", "interviewer: hello", context, std::nullopt};
    auto answer = codex->answer(request);
    ASSERT_TRUE(answer) << answer.error();
  }
  const auto requests = service.answer_requests();
  ASSERT_EQ(requests.size() - before, 10u);
  for (std::size_t i = before; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& body = requests[i].body;
    EXPECT_EQ(
        occurrences(body, "Built billing systems at Acme."), occurrences(context, "Built billing systems at Acme.")
    );
    const auto parsed = nlohmann::json::parse(body);
    EXPECT_LE(parsed.value("tools", nlohmann::json::array()).size(), 1u);  // the client's own ask-the-user, if any
    EXPECT_EQ(body.find("USER-AGENT-RULES"), std::string::npos);
    std::printf("question %zu: request %zu bytes\n", i - before + 1, body.size());
  }
  // The tenth carries nine short turns more than the first, not nine contexts.
  EXPECT_LT(requests.back().body.size(), requests[before].body.size() + 8'000);
  codex.reset();
  // The private home is gone with the server; the user's is as it was.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".codex" / "AGENTS.md"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".codex" / "config.toml"));
}

}  // namespace
}  // namespace tovrin::sidecar::connectors
