// The career assistant over a real repository file, with the local clients as
// fake programs on a private PATH and HOME (recording their arguments and
// standard input) and a fake chat-completions endpoint on loopback.
#include "runtime/career_assistant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "applications/fake_endpoint.h"
#include "common/json/reader.h"
#include "common/text.h"
#include "harness/engine_service.h"
#include "harness/fake_cli.h"
#include "harness/fake_http_server.h"
#include "harness/memory_secret_store.h"
#include "harness/scoped_env.h"
#include "harness/temp_dir.h"
#include "repository/interviews.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"

namespace tovrin::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using repository::kConnectorSecretService;
using testing::FakeChatServer;
using testing::scripted_reply;

constexpr std::string_view kReply = R"(Sure. {"answer":" Two interviews are due. ","actions":[]} Anything else?)";

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class CareerAssistant : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_private_path_and_home(env, dir.path());
    auto opened = repository::open_repository(dir / "data", store);
    ASSERT_TRUE(opened) << opened.error();
    repo = std::move(*opened);
    codex = testing::install_fake_cli(dir / "bin", "codex");
    claude = testing::install_fake_cli(dir / "bin", "claude");
    testing::write_fake_cli_script(codex, {{"exec", {{"stdout", kReply}}}});
    testing::write_fake_cli_script(claude, {{"stdout", kReply}});
  }

  std::string save(
      std::string kind, std::string title, json metadata = nullptr, bool enabled = true, std::string reference = "",
      std::optional<std::string> due_at = std::nullopt
  ) {
    records::WorkspaceRecordInput input;
    input.kind = std::move(kind);
    input.title = std::move(title);
    input.subtitle = "Engineer";
    input.status = "active";
    input.due_at = std::move(due_at);
    input.reference = std::move(reference);
    input.metadata = std::move(metadata);
    input.enabled = enabled;
    auto saved = repository::save_workspace_record(*repo, input);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? saved->id : "";
  }
  std::string connector(std::string type, json model = nullptr, bool enabled = true, std::string reference = "") {
    json metadata = {{"connectorType", std::move(type)}};
    if (!model.is_null()) metadata["model"] = std::move(model);
    return save("connector", "AI", std::move(metadata), enabled, std::move(reference));
  }
  void interview(std::string title, std::string starts_at) {
    records::InterviewInput input{
        .id = std::nullopt,
        .title = std::move(title),
        .company = "Acme",
        .role = "SRE",
        .stage = "technical",
        .starts_at = std::move(starts_at),
        .timezone = "UTC",
        .duration_minutes = 45,
        .meeting_url = "",
        .status = "scheduled",
        .notes = "note-kept-private",
        .assistance_permitted = false,
        .favorite = false};
    auto saved = repository::upsert_interview(*repo, input);
    ASSERT_TRUE(saved) << saved.error();
  }

  Result<AssistantResponse> ask(const std::string& connector_id, std::string_view question) {
    return ask_career_ai(AssistantHost{*repo, access}, connector_id, question);
  }
  std::string expected_prompt(std::string_view question) {
    auto summary = load_career_summary(*repo);
    EXPECT_TRUE(summary) << summary.error();
    return career_prompt(*summary, question);
  }

  testing::TempDir dir{"tovrin-assistant"};
  testing::ScopedEnv env;
  std::shared_ptr<repository::MemorySecretStore> store = std::make_shared<repository::MemorySecretStore>();
  std::unique_ptr<repository::Repository> repo;
  managed::ServiceAccess access;
  fs::path codex, claude;
};

TEST_F(CareerAssistant, TheQuestionIsCheckedFirstInBytes) {
  const std::string id = connector("codex");
  const std::string limit_message = "Question must contain 1–2000 characters";
  for (const std::string& refused :
       std::vector<std::string>{std::string(2'001, 'q'), repeat("é", 1'001), std::string("  \n\t "), std::string()}) {
    EXPECT_EQ(ask(id, refused).error(), limit_message);
    EXPECT_EQ(ask("no-such-connector", refused).error(), limit_message);
  }
  EXPECT_TRUE(testing::fake_cli_runs(codex).empty());

  const auto answered = ask(id, std::string(2'000, 'q'));
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->answer, "Two interviews are due.");
  EXPECT_TRUE(answered->actions.empty());
}

TEST_F(CareerAssistant, OnlyAnEnabledConnectorOfAnEngineTypeAnswers) {
  const std::string disabled = connector("codex", nullptr, false);
  EXPECT_EQ(ask(disabled, "What next?").error(), "Choose an enabled AI connector");
  EXPECT_EQ(ask("missing", "What next?").error(), "Choose an enabled AI connector");
  const std::string application = save("application", "Not a connector");
  EXPECT_EQ(ask(application, "What next?").error(), "Choose an enabled AI connector");

  const std::string gmail = connector("google");
  EXPECT_EQ(ask(gmail, "What next?").error(), "The selected connector is not an AI provider");
  const std::string untyped = save("connector", "Odd", {{"connectorType", 5}});
  EXPECT_EQ(ask(untyped, "What next?").error(), "The selected connector is not an AI provider");

  // The engine is chosen only after the summary was built: a summary that
  // cannot be read answers first.
  auto connection = repository::open_database_connection(repo->database_path());
  ASSERT_TRUE(connection) << connection.error();
  ASSERT_TRUE(connection->exec("DROP TABLE interviews"));
  const auto broken = ask(gmail, "What next?");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error(), "The selected connector is not an AI provider");
  EXPECT_NE(broken.error().find("interviews"), std::string::npos) << broken.error();
}

TEST_F(CareerAssistant, CodexGetsItsArgumentsAndThePromptOnItsInput) {
  save(
      "application", "Platform role", {{"syncSource", "gmail"}, {"confidence", 0.8}, {"reviewState", "pending"}}, true,
      "", "2026-12-20T10:00:00Z"
  );
  save("goal", "Ship", json::array({1, 2}));
  interview("Onsite", "2026-12-18T09:00:00Z");
  const struct {
    json model;
    std::vector<std::string> model_args;
  } cases[] = {{"  gpt-5-codex \n", {"--model", "gpt-5-codex"}}, {"   ", {}}, {nullptr, {}}, {7, {}}};
  std::size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model.dump());
    const std::string id = connector("codex", c.model);
    ASSERT_TRUE(ask(id, "  What should I do next?\n"));
    const auto recorded = testing::fake_cli_runs(codex);
    ASSERT_EQ(recorded.size(), ++runs);
    std::vector<std::string> argv = {
        "exec", "--ephemeral", "--skip-git-repo-check", "--ignore-user-config", "--ignore-rules"};
    argv.insert(argv.end(), c.model_args.begin(), c.model_args.end());
    argv.emplace_back("-");
    EXPECT_EQ(recorded.back()["argv"].get<std::vector<std::string>>(), argv);
    EXPECT_EQ(recorded.back()["stdin"].get<std::string>(), expected_prompt("What should I do next?"));
  }
  const std::string prompt = testing::fake_cli_runs(codex).back()["stdin"].get<std::string>();
  EXPECT_TRUE(prompt.starts_with(kAssistantProductGuide));
  EXPECT_TRUE(prompt.ends_with("}\n\nUser question:\nWhat should I do next?")) << prompt;
  EXPECT_NE(prompt.find(R"({"confidence":0.8,"createdAt":")"), std::string::npos) << prompt;
  EXPECT_NE(
      prompt.find(R"("dueAt":"2026-12-20T10:00:00Z","reviewState":"pending","roleOrDetail":"Engineer",)"
                  R"("source":"gmail","status":"active","title":"Platform role","updatedAt":")"),
      std::string::npos
  ) << prompt;
  EXPECT_NE(prompt.find(R"("goals":[{"confidence":null,"createdAt":")"), std::string::npos) << prompt;
  EXPECT_NE(
      prompt.find(R"("interviews":[{"company":"Acme","role":"SRE","stage":"technical",)"
                  R"("startsAt":"2026-12-18T09:00:00Z","status":"scheduled","title":"Onsite"}]})"),
      std::string::npos
  ) << prompt;
  EXPECT_EQ(prompt.find("note-kept-private"), std::string::npos) << "interview notes stay out of the summary";
}

TEST_F(CareerAssistant, ClaudeGetsAnEmptyToolsArgument) {
  const std::string plain = connector("claude");
  ASSERT_TRUE(ask(plain, "Q"));
  const std::string modelled = connector("claude", " sonnet ");
  ASSERT_TRUE(ask(modelled, "Q"));
  const auto recorded = testing::fake_cli_runs(claude);
  ASSERT_EQ(recorded.size(), 2u);
  // No CLAUDE.md of the user's, the least thinking, and haiku where the
  // connector names no model.
  const std::vector<std::string> fixed{
      "--print",
      "--no-session-persistence",
      "--tools",
      "",
      "--settings",
      R"({"alwaysThinkingEnabled":false,"claudeMdExcludes":["**/CLAUDE.md","**/CLAUDE.local.md","**/.claude/rules/**"]})",
      "--effort",
      "low",
      "--model"};
  auto with_model = [&](const std::string& model) {
    auto argv = fixed;
    argv.push_back(model);
    return argv;
  };
  EXPECT_EQ(recorded[0]["argv"].get<std::vector<std::string>>(), with_model("claude-haiku-4-5"));
  EXPECT_EQ(recorded[1]["argv"].get<std::vector<std::string>>(), with_model("sonnet"));
  EXPECT_EQ(recorded[1]["stdin"].get<std::string>(), expected_prompt("Q"));
}

TEST_F(CareerAssistant, AFailingClientIsQuotedFromItsErrorOutput) {
  const std::string long_error = "\n  " + repeat("ü", 600) + "  \n";
  testing::write_fake_cli_script(codex, {{"exec", {{"stdout", kReply}, {"stderr", long_error}, {"exit", 1}}}});
  EXPECT_EQ(ask(connector("codex"), "Q").error(), "Codex assistant failed: " + repeat("ü", 500));
  testing::write_fake_cli_script(claude, {{"stderr", "not logged in"}, {"exit", 3}});
  EXPECT_EQ(ask(connector("claude"), "Q").error(), "Claude assistant failed: not logged in");
  // Codex's last "ERROR:" line, not the notice and banner before it.
  testing::write_fake_cli_script(
      codex, {{"exec",
               {{"stderr",
                 "Reading prompt from stdin...\nOpenAI Codex v0.177.3\n--------\nmodel: gpt-5.4-mini\n"
                 "ERROR: Reconnecting... 1/5\nERROR: unexpected status 401 Unauthorized: Incorrect API key provided\n"},
                {"exit", 1}}}}
  );
  EXPECT_EQ(
      ask(connector("codex"), "Q").error(),
      "Codex assistant failed: ERROR: unexpected status 401 Unauthorized: Incorrect API key provided"
  );
  // No sign-in: the "Error:" line, not the warning before it nor the
  // backtrace after it.
  testing::write_fake_cli_script(
      codex,
      {{"exec",
        {{"stderr",
          "WARNING: proceeding, even though we could not create PATH aliases\n"
          "Error: Not logged in. Run `codex login` or set CODEX_API_KEY.\n\nStack backtrace:\n   0: <unknown>\n"},
         {"exit", 1}}}}
  );
  EXPECT_EQ(
      ask(connector("codex"), "Q").error(),
      "Codex assistant failed: Error: Not logged in. Run `codex login` or set CODEX_API_KEY."
  );
  // Claude says a refused request on standard output alone.
  testing::write_fake_cli_script(claude, {{"stdout", "Invalid API key \xC2\xB7 Fix external API key\n"}, {"exit", 1}});
  EXPECT_EQ(
      ask(connector("claude"), "Q").error(), "Claude assistant failed: Invalid API key \xC2\xB7 Fix external API key"
  );
  testing::write_fake_cli_script(claude, {{"stdout", "no object here"}});
  EXPECT_EQ(ask(connector("claude"), "Q").error(), "AI response did not contain JSON");

  fs::remove(codex);
  EXPECT_EQ(ask(connector("codex"), "Q").error(), "Could not start Codex career assistant: No such file or directory");
}

// The real clients (tests/clients) against a loopback service that refuses
// the key: each says why at once, in its own words.
class RealClientAssistant : public CareerAssistant {
 protected:
  void SetUp() override {
    CareerAssistant::SetUp();
    for (const auto& [name, value] : testing::real_clients(dir / "real", service)) env.set(name, value);
    service.set_fault(testing::EngineFault::bad_key);
  }
  testing::FakeEngineService service;
};

TEST_F(RealClientAssistant, ARefusedKeyIsQuotedInTheClientsWords) {
  EXPECT_EQ(
      ask(connector("claude"), "Q").error(), "Claude assistant failed: Invalid API key \xC2\xB7 Fix external API key"
  );
  // The assistant's Codex run ignores config.toml (the service is named
  // only there): its own sign-in is what it says is missing.
  EXPECT_EQ(
      ask(connector("codex"), "Q").error(),
      "Codex assistant failed: Error: Not logged in. Run `codex login` or set CODEX_API_KEY."
  );
  EXPECT_TRUE(service.answer_requests().size() <= 1u);
}

class ChatAssistant : public CareerAssistant {
 protected:
  std::string api_connector(std::string type, json model = nullptr, std::string reference = "") {
    const std::string id =
        connector(std::move(type), std::move(model), true, reference.empty() ? server.origin() + "/v1/" : reference);
    store->put(kConnectorSecretService, id, "sk-chat");
    return id;
  }

  FakeChatServer server{std::string(kReply)};
};

TEST_F(ChatAssistant, PostsTheRequestToTheChatEndpoint) {
  const std::string openai = api_connector("openai", "gpt-4o");
  const auto answered = ask(openai, "What next?");
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->answer, "Two interviews are due.");
  ASSERT_EQ(server.requests().size(), 1u);
  const testing::RecordedRequest request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("authorization"), "Bearer sk-chat");
  EXPECT_EQ(request.header("content-type"), "application/json");
  const json body = json::parse(request.body);
  EXPECT_EQ(
      body, (json{
                {"model", "gpt-4o"},
                {"messages", json::array({{{"role", "user"}, {"content", expected_prompt("What next?")}}})},
                {"temperature", 0.2},
                {"max_tokens", 900}})
  );

  ASSERT_TRUE(ask(api_connector("gemini"), "Q"));
  ASSERT_TRUE(ask(api_connector("openai"), "Q"));
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(json::parse(server.requests()[1].body)["model"], "gemini-2.5-flash");
  EXPECT_EQ(json::parse(server.requests()[2].body)["model"], "gpt-4.1-mini");
}

TEST_F(ChatAssistant, NothingIsSentWithoutAKeyOrToAnotherHost) {
  const std::string keyless = connector("openai", nullptr, true, server.origin() + "/v1");
  EXPECT_EQ(ask(keyless, "Q").error(), "AI connector has no credential in the secure store");
  const std::string port = std::to_string(server.port());
  for (const std::string& reference : std::vector<std::string>{
           "http://localhost:" + port + "/v1", "http://127.0.0.1:@localhost:" + port,
           "http://127.0.0.1:@evil.example/v1"}) {
    EXPECT_EQ(
        ask(api_connector("openai", nullptr, reference), "Q").error(), "API endpoint must use HTTPS or loopback HTTP"
    );
  }
  const std::string injected = api_connector("openai");
  store->put(kConnectorSecretService, injected, "sk\nX-Evil: 1");
  EXPECT_EQ(
      ask(injected, "Q").error(), "AI endpoint unavailable: bearer token holds a character a header may not carry"
  );
  EXPECT_TRUE(server.requests().empty());

  const std::string closed =
      api_connector("openai", nullptr, "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()));
  EXPECT_TRUE(ask(closed, "Q").error().starts_with("AI endpoint unavailable: "));
}

TEST_F(ChatAssistant, EndpointAnswersWithoutAMessageAreFailures) {
  const std::string id = api_connector("openai");
  const struct {
    testing::ScriptedReply reply;
    std::string message;  // a prefix when it ends with ": "
  } cases[] = {
      {scripted_reply(500, R"({"error":"boom"})"), "AI endpoint returned HTTP 500 Internal Server Error"},
      {scripted_reply(599, ""), "AI endpoint returned HTTP 599 <unknown status code>"},
      {scripted_reply(401, ""), "AI endpoint returned HTTP 401 Unauthorized"},
      {scripted_reply(200, "<html>busy</html>"), "the answer body is not JSON: "},
      {scripted_reply(200, std::string(2 * 1024 * 1024 + 1, ' ')), "the answer body exceeds 2097152 bytes"},
      {scripted_reply(200, R"({"choices":[]})"), "AI endpoint returned no message"},
      {scripted_reply(200, R"({"choices":[{"message":{"content":null}}]})"), "AI endpoint returned no message"},
      {testing::chat_completion_reply(R"({"answer":"  ","actions":[]})"), "AI assistant returned an empty answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    server.script(c.reply);
    const auto got = ask(id, "Q");
    ASSERT_FALSE(got);
    if (c.message.ends_with(": "))
      EXPECT_TRUE(got.error().starts_with(c.message)) << got.error();
    else
      EXPECT_EQ(got.error(), c.message);
  }
}

TEST(AssistantReply, IsCutFromTheReplyAndChecked) {
  const std::string five_actions = R"({"answer":"a","actions":[)"
                                   R"({"type":"open","target":"career","label":"1"},)"
                                   R"({"type":"open","target":"settings","label":"not a view"},)"
                                   R"({"type":"open","target":"reports","label":" "},)"
                                   R"({"type":"sync","target":"reports","label":"wrong target"},)"
                                   R"({"type":"delete","target":"career","label":"no"},)"
                                   R"({"type":"sync","target":"career","label":"2","extra":true},)"
                                   R"({"type":"open","target":"connectors","label":"3"},)"
                                   R"({"type":"open","target":"view","label":"4"}]})";
  const auto kept = parse_assistant_response(five_actions);
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->actions.size(), 3u);
  EXPECT_EQ(kept->actions[0].label, "1");
  EXPECT_EQ(kept->actions[1].type, "sync");
  EXPECT_EQ(kept->actions[2].target, "connectors");
  EXPECT_EQ(
      tovrin::json::to_text(*kept),
      R"({"answer":"a","actions":[{"type":"open","target":"career","label":"1"},)"
      R"({"type":"sync","target":"career","label":"2"},{"type":"open","target":"connectors","label":"3"}]})"
  );

  const std::string long_answer = repeat("ö", 5'000);
  const auto cut = parse_assistant_response(R"({"answer":")" + long_answer + R"(","actions":[]})");
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->answer, repeat("ö", 4'000));

  const auto prose = parse_assistant_response(
      "Here you go:\n```json\n{\"answer\":\"\\n ok \\t\",\"actions\":[],"
      "\"note\":{\"deep\":[1]}}\n```\nHope that helps."
  );
  ASSERT_TRUE(prose) << prose.error();
  EXPECT_EQ(prose->answer, "ok");
  EXPECT_TRUE(prose->actions.empty());

  // A local reasoning model thinks first, braces and all.
  const auto thought = parse_assistant_response(
      "<think>The user wants {\"answer\": ...}; maybe open {career}.</think>\n"
      R"({"answer":"Two interviews this week.","actions":[]})"
  );
  ASSERT_TRUE(thought) << thought.error();
  EXPECT_EQ(thought->answer, "Two interviews this week.");
  EXPECT_EQ(
      parse_assistant_response("<think>{\"answer\":\"draft\",\"actions\":[]}").error(),
      "AI response did not contain JSON"
  );

  const struct {
    std::string reply;
    std::string message;
  } refused[] = {
      {"no object", "AI response did not contain JSON"},
      {"} then {", "AI response did not contain JSON"},
      {"{ unclosed", "AI response did not contain JSON"},
      {R"({"answer":"a","actions":[]} and {a remark})",
       "AI response was not valid assistant JSON: trailing characters at line 1 column 29"},
      {R"({"answer":"a","answer":"b","actions":[]})",
       "AI response was not valid assistant JSON: duplicate field `answer` at line 1 column 23"},
      {R"({"answer":"a"})", "AI response was not valid assistant JSON: missing field `actions` at line 1 column 14"},
      {R"({"answer":" \n ","actions":[]})", "AI assistant returned an empty answer"},
      {R"({"answer":"a","actions":[{"type":"open","target":"career"}]})",
       "AI response was not valid assistant JSON: missing field `label` at line 1 column 58"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(parse_assistant_response(c.reply).error(), c.message);
  }
}

TEST(AssistantSummary, KeepsTheFirstRecordsOfEachKindInKeyOrder) {
  std::vector<records::WorkspaceRecord> applications(251), goals(3);
  for (std::size_t i = 0; i < applications.size(); ++i) applications[i].title = "a" + std::to_string(i);
  goals[0].metadata = json{{"syncSource", json::array({"x"})}, {"confidence", nullptr}, {"zeta", 1}};
  goals[1].metadata = "not an object";
  std::vector<records::Interview> interviews(101);
  for (std::size_t i = 0; i < interviews.size(); ++i) interviews[i].title = "i" + std::to_string(i);

  const CareerSummary summary = career_summary(applications, {}, goals, interviews);
  ASSERT_EQ(summary.applications.size(), 250u);
  EXPECT_EQ(summary.applications.back().title, "a249");
  ASSERT_EQ(summary.interviews.size(), 100u);
  EXPECT_EQ(summary.interviews.back().title, "i99");
  EXPECT_EQ(summary.goals[0].source, json::array({"x"}));
  EXPECT_TRUE(summary.goals[0].confidence.is_null());
  EXPECT_TRUE(summary.goals[1].source.is_null());

  // Written compactly with every object's keys in ascending byte order: the
  // same bytes as the generic value, which always sorts its keys.
  const std::string written = tovrin::json::to_text(summary);
  EXPECT_EQ(written, tovrin::json::to_json(*tovrin::json::parse(written)));
  EXPECT_EQ(written.find(' '), std::string::npos);
}

TEST(AssistantGuide, IsTheFixedText) {
  EXPECT_EQ(kAssistantProductGuide.size(), 2'215u);
  EXPECT_EQ(std::ranges::count(kAssistantProductGuide, '\n'), 53);
  EXPECT_TRUE(kAssistantProductGuide.ends_with("\n\n\nCurrent encrypted career summary (no source code):\n"));
  EXPECT_NE(kAssistantProductGuide.find("session, and a 1\u201330 day lookback. Automatic"), std::string::npos);
  EXPECT_NE(
      kAssistantProductGuide.find("\n  \"answer\": \"Short, direct, evidence-based response.\",\n"), std::string::npos
  );
}

}  // namespace
}  // namespace tovrin::runtime
