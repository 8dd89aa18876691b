// The chat-completions engine against a fake endpoint over real HTTP(S) on
// loopback: the exact request, where the key may go, and every reply shape
// that is not an answer.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "connectors/connectors_testing.h"
#include "harness/fake_http_server.h"
#include "harness/temp_dir.h"
#include "harness/test_tls.h"
#include "sidecars/tovrin/connectors/openai.h"

namespace tovrin::sidecar::connectors {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::tovrin::testing::FakeChatServer;
using ::tovrin::testing::FakeHttpServer;
using ::tovrin::testing::scripted_reply;
using ::tovrin::testing::ScriptedReply;

const ReasonerRequest kQuestion{"Why this team?", "", "", std::nullopt};

std::string json_text(std::string_view text) { return json(std::string(text)).dump(); }

class ChatCompletions : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("OPENAI_API_KEY", std::nullopt);
    env.set("TOVRIN_TEST_KEY", std::nullopt);
    // Anything that tried to leave loopback would meet this recorder, never
    // the network: curl hands a proxied request's name to the proxy.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      env.set(name, proxy.origin());
    env.set("no_proxy", std::nullopt);
    env.set("NO_PROXY", std::nullopt);
  }

  testing::ScopedEnv env;
  FakeHttpServer proxy{scripted_reply(502, "")};
  FakeChatServer server{"  Because it builds things that last.\n"};
  ::tovrin::testing::TempDir dir{"tovrin-chat"};
};

TEST_F(ChatCompletions, SendsTheExactRequestAndTrimsTheAnswer) {
  OpenAICompatibleConnector engine(server.base_url() + "/", "gpt-test");
  EXPECT_EQ(engine.base_url(), server.base_url());
  auto answer = engine.answer(kQuestion);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Because it builds things that last.");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_FALSE(seen[0].header("authorization"));
  EXPECT_EQ(
      seen[0].body, R"({"model":"gpt-test","messages":[{"role":"system","content":)" + json_text(SYSTEM_PROMPT) +
                        R"(},{"role":"user","content":)" + json_text(kQuestion.user_text()) +
                        R"(}],"temperature":0.2,"max_tokens":450,"stream":true})"
  );
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(ChatCompletions, AnImageTravelsAsADataUrlBesideThePrompt) {
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
  const std::pair<const char*, const char*> cases[] = {
      {"shot.png", "image/png"}, {"shot.JPG", "image/jpeg"}, {"shot.jpeg", "image/jpeg"}, {"shot.webp", "image/webp"},
      {"shot.gif", "image/gif"}, {"shot.xyz", "image/png"},  {"shot", "image/png"},
  };
  OpenAICompatibleConnector engine(server.base_url(), "gpt-test");
  for (const auto& [name, type] : cases) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    ReasonerRequest request{"What is on screen?", "recent", "", dir / name};
    auto answer = engine.answer(request);
    ASSERT_TRUE(answer) << name << ": " << answer.error();
    const json body = json::parse(server.requests().back().body);
    const json expected_user = json::array(
        {{{"type", "text"}, {"text", request.user_text()}},
         {{"type", "image_url"},
          {"image_url", {{"url", std::string("data:") + type + ";base64," + base64::encode(bytes)}}}}}
    );
    EXPECT_EQ(body["messages"][1]["content"], expected_user) << name;
    EXPECT_EQ(body["messages"][0]["content"], SYSTEM_PROMPT) << name;
  }

  ReasonerRequest missing{"Q", "", "", dir / "gone.png"};
  auto answer = engine.answer(missing);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Could not read image " + (dir / "gone.png").string())) << answer.error();

  // A FIFO named like an image would block the reader for ever.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  answer = engine.answer({"Q", "", "", dir / "pipe.png"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not read image " + (dir / "pipe.png").string() + ": not a regular file");

  const auto limit = 20u * 1024 * 1024;
  std::ofstream(dir / "big.png").close();
  std::filesystem::resize_file(dir / "big.png", limit);
  ReasonerRequest at_limit{"Q", "", "", dir / "big.png"};
  ASSERT_TRUE(engine.answer(at_limit));
  std::filesystem::resize_file(dir / "big.png", limit + 1);
  answer = engine.answer(at_limit);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Image " + (dir / "big.png").string() + " exceeds 20 MiB");
  const auto requests = server.requests().size();
  EXPECT_EQ(requests, std::size(cases) + 1);
}

TEST_F(ChatCompletions, TheKeyIsSentOnlyWhenTheVariableHoldsOne) {
  struct Case {
    const char* variable;
    std::optional<std::string> value;
    std::optional<std::string> header;
  };
  const Case cases[] = {
      {"OPENAI_API_KEY", "sk-test-1", "Bearer sk-test-1"},
      {"OPENAI_API_KEY", "", std::nullopt},
      {"OPENAI_API_KEY", std::nullopt, std::nullopt},
      {"TOVRIN_TEST_KEY", "sk-other", "Bearer sk-other"},
  };
  for (const auto& c : cases) {
    env.set(c.variable, c.value);
    OpenAICompatibleConnector engine(server.base_url(), "m", c.variable);
    ASSERT_TRUE(engine.answer(kQuestion)) << c.variable;
    EXPECT_EQ(server.requests().back().header("authorization"), c.header) << c.variable;
    env.set(c.variable, std::nullopt);
  }
}

TEST_F(ChatCompletions, WithAKeyOnlyHttpsOrLoopbackMayBeAsked) {
  env.set("OPENAI_API_KEY", "sk-secret");
  const char* refused[] = {
      "http://10.1.2.3:8080/v1",
      "http://192.168.1.20/v1",
      "http://api.example.com/v1",
      "http://127.0.0.1:@evil.example/v1",
      "http://127.0.0.1@evil.example/v1",
      "http://127.0.0.1.evil.example/v1",
      "http://localhost.evil.example/v1",
      "http://localhost./v1",
      "http://[::2]/v1",
  };
  for (const char* base : refused) {
    OpenAICompatibleConnector engine(base, "m");
    auto answer = engine.answer(kQuestion);
    ASSERT_FALSE(answer) << base;
    EXPECT_EQ(answer.error(), "API key may be sent only over HTTPS or to a loopback address") << base;
  }
  EXPECT_TRUE(proxy.requests().empty());

  std::vector<std::unique_ptr<FakeChatServer>> accepted;
  accepted.push_back(std::make_unique<FakeChatServer>("nine", std::nullopt, "127.9.9.9"));
  try {
    accepted.push_back(std::make_unique<FakeChatServer>("six", std::nullopt, "::1"));
  } catch (const std::exception&) {
    ADD_FAILURE() << "this machine has no IPv6 loopback; [::1] goes untested";
  }
  std::vector<std::string> bases{accepted[0]->base_url(), "http://localhost:" + std::to_string(server.port()) + "/v1"};
  if (accepted.size() > 1) bases.push_back(accepted[1]->base_url());
  for (const auto& base : bases) {
    OpenAICompatibleConnector engine(base, "m");
    auto answer = engine.answer(kQuestion);
    EXPECT_TRUE(answer) << base << ": " << answer.error();
  }
  EXPECT_EQ(accepted[0]->requests().at(0).header("authorization"), "Bearer sk-secret");
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(ChatCompletions, HttpsThroughAPrivateAuthority) {
  auto certs = ::tovrin::testing::make_test_certificates(dir / "tls");
  FakeChatServer secure("over TLS", std::pair{certs.cert_file.string(), certs.key_file.string()});
  env.set("OPENAI_API_KEY", "sk-tls");

  OpenAICompatibleConnector trusting(
      secure.base_url(), "m", "OPENAI_API_KEY", {.limit = 45s, .ca_file = certs.ca_file}
  );
  auto answer = trusting.answer(kQuestion);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "over TLS");
  EXPECT_EQ(secure.requests().at(0).header("authorization"), "Bearer sk-tls");

  OpenAICompatibleConnector system_store(secure.base_url(), "m");
  answer = system_store.answer(kQuestion);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Chat completions endpoint is unavailable: ")) << answer.error();
  EXPECT_EQ(secure.requests().size(), 1u);
}

TEST_F(ChatCompletions, ErrorStatusesAndRepliesThatAreNoAnswer) {
  ScriptedReply moved = scripted_reply(302, "");
  moved.headers = {{"Location", server.origin() + "/v1/elsewhere"}};
  const std::string long_error(3000, 'e');
  struct Case {
    ScriptedReply reply;
    std::string message;
  };
  const Case cases[] = {
      // The service's own words, as hosted and local services write them.
      {scripted_reply(
           401, R"({"error":{"message":"Incorrect API key provided: sk-te****. You can find your API key at )"
                R"(https://platform.openai.com/account/api-keys.","type":"invalid_request_error","param":null,)"
                R"("code":"invalid_api_key"}})"
       ),
       "Chat completions request failed with HTTP 401 Unauthorized: Incorrect API key provided: sk-te****. You can "
       "find your API key at https://platform.openai.com/account/api-keys."},
      {scripted_reply(
           404, R"({"error":{"message":"The model `gpt-9` does not exist or you do not have access to it.",)"
                R"("type":"invalid_request_error","param":null,"code":"model_not_found"}})"
       ),
       "Chat completions request failed with HTTP 404 Not Found: The model `gpt-9` does not exist or you do not have "
       "access to it."},
      {scripted_reply(
           500, R"({"error":{"code":500,"message":"llama runner process has terminated","type":"server_error"}})"
       ),
       "Chat completions request failed with HTTP 500 Internal Server Error: llama runner process has terminated"},
      {scripted_reply(
           400,
           R"({"object":"error","message":"max_tokens is too large","type":"BadRequestError","param":null,"code":400})"
       ),
       "Chat completions request failed with HTTP 400 Bad Request: max_tokens is too large"},
      {scripted_reply(404, R"({"detail":"Not Found"})"),
       "Chat completions request failed with HTTP 404 Not Found: Not Found"},
      {scripted_reply(401, R"({"error":"bad key"})"),
       "Chat completions request failed with HTTP 401 Unauthorized: bad key"},
      {scripted_reply(503, R"({"error":{"type":"overloaded"}})"),
       R"(Chat completions request failed with HTTP 503 Service Unavailable: {"error":{"type":"overloaded"}})"},
      {scripted_reply(502, "<html><body>Bad gateway</body></html>"),
       "Chat completions request failed with HTTP 502 Bad Gateway: <html><body>Bad gateway</body></html>"},
      {scripted_reply(500, long_error),
       "Chat completions request failed with HTTP 500 Internal Server Error: " + std::string(2000, 'e')},
      {scripted_reply(599, ""), "Chat completions request failed with HTTP 599 <unknown status code>"},
      {moved, "Chat completions request failed with HTTP 302 Found"},
      {scripted_reply(200, R"({"id":"x"})"), "Chat completions reply has no text at choices[0].message.content"},
      {scripted_reply(200, R"({"choices":[]})"), "Chat completions reply has no text at choices[0].message.content"},
      {scripted_reply(200, R"({"choices":[{"message":{"content":null}}]})"),
       "Chat completions reply has no text at choices[0].message.content"},
      {scripted_reply(200, R"({"choices":[{"message":{"content":7}}]})"),
       "Chat completions reply has no text at choices[0].message.content"},
      {scripted_reply(200, R"([1])"), "Chat completions reply has no text at choices[0].message.content"},
      {scripted_reply(200, "Service ready"), "Chat completions reply is not JSON: expected value at line 1 column 1"},
  };
  env.set("OPENAI_API_KEY", "sk-test");
  OpenAICompatibleConnector engine(server.base_url(), "m");
  for (const auto& c : cases) {
    server.script(c.reply);
    auto answer = engine.answer(kQuestion);
    ASSERT_FALSE(answer) << c.message;
    EXPECT_EQ(answer.error(), c.message);
  }
  for (const auto& seen : server.requests()) EXPECT_EQ(seen.path, "/v1/chat/completions");
  EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(ChatCompletions, AnEndpointThatDoesNotAnswerInTimeFails) {
  server.script(scripted_reply(200, "", ScriptedReply::Stall::before_headers));
  OpenAICompatibleConnector engine(server.base_url(), "m", "OPENAI_API_KEY", {.limit = 300ms});
  auto answer = engine.answer(kQuestion);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Chat completions endpoint is unavailable: no answer within 300 ms");
}

// A 429 names its wait: one that ends while the answer could still begin is
// waited out and the question asked once more; a longer one is said.
TEST_F(ChatCompletions, ARateLimitIsWaitedOutWithinTheBudgetElseSaidWithItsWait) {
  const std::string limited =
      R"({"error":{"message":"Rate limit reached for gpt-4o-mini on requests per min (RPM): Limit 3, Used 3.",)"
      R"("type":"requests","param":null,"code":"rate_limit_exceeded"}})";
  const std::string said =
      "Chat completions request failed with HTTP 429 Too Many Requests: Rate limit reached for gpt-4o-mini on "
      "requests per min (RPM): Limit 3, Used 3.";
  auto rate_limited = [&](std::vector<std::pair<std::string, std::string>> headers) {
    ScriptedReply reply = scripted_reply(429, limited);
    reply.headers = std::move(headers);
    return reply;
  };
  struct Case {
    const char* name;
    std::vector<ScriptedReply> replies;
    std::optional<std::string> failure;  // none: answered
    std::size_t requests;
  };
  const Case cases[] = {
      {"seconds within the budget", {rate_limited({{"Retry-After", "1"}})}, std::nullopt, 2},
      {"milliseconds within the budget",
       {rate_limited({{"retry-after-ms", "20"}, {"Retry-After", "600"}})},
       std::nullopt,
       2},
      {"a date already past", {rate_limited({{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}})}, std::nullopt, 2},
      {"past the budget", {rate_limited({{"Retry-After", "120"}})}, said + " (retry after 120 s)", 1},
      {"a date past the budget", {rate_limited({{"Retry-After", "Fri, 01 Jan 2100 00:00:00 GMT"}})}, std::nullopt, 1},
      {"no wait named", {rate_limited({})}, said, 1},
      {"asked again once only",
       {rate_limited({{"Retry-After", "0"}}), rate_limited({{"Retry-After", "0"}})},
       said + " (retry after 0 s)",
       2},
  };
  ChatSettings settings;
  settings.retry_budget = 10s;
  OpenAICompatibleConnector engine(server.base_url(), "m", "OPENAI_API_KEY", settings);
  std::size_t asked = 0;
  for (const auto& c : cases) {
    for (const ScriptedReply& reply : c.replies) server.script(reply);
    auto answer = engine.answer(kQuestion);
    if (c.failure) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), *c.failure) << c.name;
    } else if (std::string_view(c.name) == "a date past the budget") {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_TRUE(answer.error().starts_with(said + " (retry after ")) << c.name << ": " << answer.error();
    } else {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      EXPECT_EQ(*answer, "Because it builds things that last.") << c.name;
    }
    asked += c.requests;
    EXPECT_EQ(server.requests().size(), asked) << c.name;
  }
}

}  // namespace
}  // namespace tovrin::sidecar::connectors
