// The live form's settings file, its defaults from the AI connectors, the
// per-interview context switch and the engine's key lookup, over a real
// workspace database.
#include "runtime/live_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness/memory_secret_store.h"
#include "harness/temp_dir.h"
#include "repository/connector_secrets.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"
#include "runtime/limits.h"

namespace tovrin::runtime {
namespace {

namespace fs = std::filesystem;
using Json = json::Value;

class LiveSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = repository::open_repository(dir / "data", store);
    ASSERT_TRUE(opened) << opened.error();
    repo = std::move(*opened);
  }

  records::WorkspaceRecord connector(
      std::string type, std::string reference, std::string status = "connected", bool enabled = true,
      Json model = nullptr
  ) {
    records::WorkspaceRecordInput input;
    input.kind = "connector";
    input.title = type + " connector";
    input.status = std::move(status);
    input.reference = std::move(reference);
    input.metadata = {{"connectorType", std::move(type)}, {"method", "api"}};
    if (!model.is_null()) input.metadata["model"] = std::move(model);
    input.enabled = enabled;
    auto saved = repository::save_workspace_record(*repo, input);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved : records::WorkspaceRecord{};
  }

  fs::path data() const { return dir / "data"; }

  testing::TempDir dir{"tovrin-live-settings"};
  std::shared_ptr<repository::MemorySecretStore> store = std::make_shared<repository::MemorySecretStore>();
  std::unique_ptr<repository::Repository> repo;
};

// What the user chose is what the next run of the desktop reads, from a
// file only its owner can read, and no connector overrides it.
TEST_F(LiveSettingsTest, TheChoiceSurvivesARestartAndOutranksTheConnectors) {
  EXPECT_FALSE(read_live_settings(data()).stored);
  auto saved = save_live_engine_choice(data(), {"openai", "gpt-x", "http://127.0.0.1:8089/v1"});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->stored);

  const fs::path file = data() / kLiveSettingsFile;
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A later run: only the file carries the choice.
  const LiveSettings again = read_live_settings(data());
  EXPECT_TRUE(again.stored);
  EXPECT_EQ(again.reasoner, "openai");
  EXPECT_EQ(again.model, "gpt-x");
  EXPECT_EQ(again.base_url, "http://127.0.0.1:8089/v1");

  const std::vector<records::WorkspaceRecord> connectors = {connector("claude", "")};
  EXPECT_EQ(with_connector_defaults(again, connectors).reasoner, "openai");

  // A slow local model's wait for its first words is kept with the engine.
  ASSERT_TRUE(save_live_engine_choice(data(), {"openai", "qwen3", "http://127.0.0.1:11434/v1", std::nullopt, 90}));
  EXPECT_EQ(read_live_settings(data()).first_words_seconds, 90);

  // The switches and the engine are kept apart: one save keeps the other.
  ASSERT_TRUE(save_candidate_context_switch(data(), "interview-1", false));
  ASSERT_TRUE(save_live_engine_choice(data(), {"codex", std::nullopt, std::nullopt}));
  const LiveSettings both = read_live_settings(data());
  EXPECT_EQ(both.reasoner, "codex");
  EXPECT_EQ(both.model, std::nullopt);
  EXPECT_FALSE(candidate_context_enabled(both, "interview-1"));
}

TEST_F(LiveSettingsTest, AFirstRunStartsFromTheConnectorTheUserSetUp) {
  struct Case {
    const char* name;
    std::vector<records::WorkspaceRecord> connectors;
    std::string reasoner;
    std::optional<std::string> model, base_url;
  } cases[] = {
      {"no AI connector", {connector("google", "http://127.0.0.1:9222")}, "", std::nullopt, std::nullopt},
      {"an API connector: its address without the trailing slash, its model",
       {connector("openai", "https://api.example/v1/", "connected", true, "gpt-5.4-mini")},
       "openai",
       "gpt-5.4-mini",
       "https://api.example/v1"},
      {"Gemini speaks the OpenAI-compatible protocol, with its own default model",
       {connector("gemini", "https://gemini.example/v1beta/openai")},
       "openai",
       "gemini-2.5-flash",
       "https://gemini.example/v1beta/openai"},
      {"a connected one before an enabled one",
       {connector("openai", "https://a.example/v1", "configured"), connector("claude", "", "connected")},
       "claude",
       std::nullopt,
       std::nullopt},
      {"a disabled one is no choice",
       {connector("openai", "https://a.example/v1", "connected", false), connector("codex", "", "configured")},
       "codex",
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LiveSettings settings = with_connector_defaults(read_live_settings(data()), c.connectors);
    EXPECT_FALSE(settings.stored);
    EXPECT_EQ(settings.reasoner, c.reasoner);
    EXPECT_EQ(settings.model, c.model);
    EXPECT_EQ(settings.base_url, c.base_url);
  }
}

TEST_F(LiveSettingsTest, ChoicesAndSwitchesAreChecked) {
  const std::string long_url = "https://a.example/" + std::string(kMaxLiveBaseUrlBytes, 'p');
  struct Case {
    const char* name;
    LiveEngineChoice choice;
    std::string message;
  } cases[] = {
      {"unknown engine", {"gpt", std::nullopt, std::nullopt}, "Unsupported reasoner connector"},
      {"model too long",
       {"openai", std::string(kMaxReasonerModelBytes + 1, 'm'), std::nullopt},
       "Model name is too long"},
      {"address too long", {"openai", "m", long_url}, "API base URL must be at most 2048 bytes"},
      {"not http(s)", {"openai", "m", "ftp://a.example"}, "OpenAI-compatible mode requires an http(s) base URL"},
      {"first words too soon",
       {"openai", "m", std::nullopt, std::nullopt, kMinFirstWordsSeconds - 1},
       "The wait for first words must be from 5 to 600 seconds"},
      {"first words too late",
       {"openai", "m", std::nullopt, std::nullopt, kMaxFirstWordsSeconds + 1},
       "The wait for first words must be from 5 to 600 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save_live_engine_choice(data(), c.choice);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.message);
  }
  EXPECT_FALSE(fs::exists(data() / kLiveSettingsFile));
  EXPECT_TRUE(save_live_engine_choice(data(), {"none", std::nullopt, ""}));

  for (const char* id : {"", "a/b", "a b", "../x"}) {
    SCOPED_TRACE(id);
    auto saved = save_candidate_context_switch(data(), id, false);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Interview identifier is invalid");
  }
  EXPECT_FALSE(save_candidate_context_switch(data(), std::string(kMaxInterviewIdBytes + 1, 'a'), false));
}

TEST_F(LiveSettingsTest, ContextSwitchesArePerInterviewAndBounded) {
  ASSERT_TRUE(save_candidate_context_switch(data(), "first", false));
  for (std::size_t i = 0; i < kMaxContextOffInterviews; ++i)
    ASSERT_TRUE(save_candidate_context_switch(data(), "i-" + std::to_string(i), false));
  LiveSettings settings = read_live_settings(data());
  EXPECT_EQ(settings.context_off_interviews.size(), kMaxContextOffInterviews);
  // The oldest switch made room for the newest.
  EXPECT_TRUE(candidate_context_enabled(settings, "first"));
  EXPECT_FALSE(candidate_context_enabled(settings, "i-0"));
  EXPECT_TRUE(candidate_context_enabled(settings, "never-switched"));

  ASSERT_TRUE(save_candidate_context_switch(data(), "i-0", true));
  ASSERT_TRUE(save_candidate_context_switch(data(), "i-0", true));  // twice on is on
  settings = read_live_settings(data());
  EXPECT_TRUE(candidate_context_enabled(settings, "i-0"));
  EXPECT_EQ(settings.context_off_interviews.size(), kMaxContextOffInterviews - 1);
}

TEST_F(LiveSettingsTest, AFileThatNoLongerReadsIsAsNone) {
  fs::create_directories(data());
  const std::string oversized =
      R"({"reasoner":"codex","model":")" + std::string(kMaxLiveSettingsFileBytes, 'm') + "\"}";
  const std::string texts[] = {
      "{", R"({"reasoner":"gpt"})", oversized, R"({"reasoner":"codex","contextOffInterviews":["ok","a b"]})"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    std::ofstream(data() / kLiveSettingsFile, std::ios::trunc) << text;
    const LiveSettings settings = read_live_settings(data());
    if (text.find("contextOffInterviews") != std::string::npos) {
      EXPECT_TRUE(settings.stored);
      EXPECT_EQ(settings.context_off_interviews, std::vector<std::string>{"ok"});
    } else {
      EXPECT_FALSE(settings.stored);
      EXPECT_EQ(settings.reasoner, "");
    }
  }
}

// The key goes only to the endpoint it was saved for.
TEST_F(LiveSettingsTest, TheEngineKeyComesFromTheConnectorOfThatAddress) {
  const auto openai = connector("openai", "https://api.example/v1/");
  const auto gemini = connector("gemini", "https://gemini.example/v1beta/openai");
  const auto keyless = connector("openai", "http://127.0.0.1:8089/v1");
  const auto disabled = connector("openai", "https://off.example/v1", "connected", false);
  ASSERT_TRUE(repository::set_connector_secret(repo->secrets(), openai.id, "sk-openai"));
  ASSERT_TRUE(repository::set_connector_secret(repo->secrets(), gemini.id, "gm-key"));
  ASSERT_TRUE(repository::set_connector_secret(repo->secrets(), disabled.id, "sk-off"));
  (void)keyless;

  const std::string hint = ". Save the key under AI & data connections, then start again.";
  struct Case {
    const char* base_url;
    Result<std::string> expected;
  } cases[] = {
      {"https://api.example/v1", std::string("sk-openai")},
      {"https://api.example/v1///", std::string("sk-openai")},
      {"https://gemini.example/v1beta/openai", std::string("gm-key")},
      {"http://127.0.0.1:8089/v1", fail("The answer engine has no API key for http://127.0.0.1:8089/v1" + hint)},
      {"https://off.example/v1", fail("The answer engine has no API key for https://off.example/v1" + hint)},
      {"https://other.example/v1", fail("The answer engine has no API key for https://other.example/v1" + hint)},
      {"https://api.example/v2", fail("The answer engine has no API key for https://api.example/v2" + hint)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_url);
    EXPECT_EQ(live_engine_key(*repo, c.base_url), c.expected);
  }
}

// What the page keeps beside the engine must not pin the engine: a context
// switch or a transcription model saved first leaves the engine, model and
// address to the connector set up later, the way a first Start needs them.
TEST_F(LiveSettingsTest, OnlyASavedEngineOutranksTheConnectors) {
  const std::vector<records::WorkspaceRecord> connectors = {
      connector("openai", "https://llm.example/v1/", "connected", true, "small-model")};
  ASSERT_TRUE(save_candidate_context_switch(data(), "interview-1", false));
  auto whisper_only = save_live_engine_choice(data(), {"", std::nullopt, std::nullopt, "base.en-q5_1"});
  ASSERT_TRUE(whisper_only) << whisper_only.error();
  EXPECT_FALSE(whisper_only->stored);

  const LiveSettings defaulted = with_connector_defaults(read_live_settings(data()), connectors);
  EXPECT_FALSE(defaulted.stored);
  EXPECT_EQ(defaulted.reasoner, "openai");
  EXPECT_EQ(defaulted.model, "small-model");
  EXPECT_EQ(defaulted.base_url, "https://llm.example/v1");
  EXPECT_EQ(defaulted.whisper_model, "base.en-q5_1");
  EXPECT_FALSE(candidate_context_enabled(defaulted, "interview-1"));

  // The engine saved: the transcription model stays when a later choice names none.
  ASSERT_TRUE(save_live_engine_choice(data(), {"codex", "gpt-x", std::nullopt, std::nullopt}));
  const LiveSettings chosen = with_connector_defaults(read_live_settings(data()), connectors);
  EXPECT_TRUE(chosen.stored);
  EXPECT_EQ(chosen.reasoner, "codex");
  EXPECT_EQ(chosen.whisper_model, "base.en-q5_1");
  ASSERT_TRUE(save_live_engine_choice(data(), {"codex", "gpt-x", std::nullopt, "small.en"}));
  EXPECT_EQ(read_live_settings(data()).whisper_model, "small.en");

  auto long_name =
      save_live_engine_choice(data(), {"codex", "m", std::nullopt, std::string(kMaxWhisperModelBytes + 1, 'w')});
  ASSERT_FALSE(long_name);
  EXPECT_EQ(long_name.error(), "Model name is too long");
}

// The job an interview's context reads: chosen, none, or back to the match;
// kept beside the switches, each interview's own.
TEST_F(LiveSettingsTest, AJobChoiceIsKeptPerInterviewUntilItGoesBackToTheMatch) {
  struct Step {
    const char* name;
    const char* interview;
    std::optional<std::string> job;
    std::optional<std::string> a, b;  // each interview's choice after the step
  } steps[] = {
      {"a job for a", "a", "job-1", "job-1", std::nullopt},
      {"none for b", "b", "", "job-1", ""},
      {"another job for a", "a", "job-2", "job-2", ""},
      {"a back to the match", "a", std::nullopt, std::nullopt, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto saved = save_interview_job(data(), step.interview, step.job);
    ASSERT_TRUE(saved) << saved.error();
    const LiveSettings settings = read_live_settings(data());
    EXPECT_FALSE(settings.stored);
    EXPECT_EQ(interview_job(settings, "a"), step.a);
    EXPECT_EQ(interview_job(settings, "b"), step.b);
  }
  auto bad_job = save_interview_job(data(), "a", std::string("../x"));
  ASSERT_FALSE(bad_job);
  EXPECT_EQ(bad_job.error(), "Job posting identifier is invalid");
  EXPECT_FALSE(save_interview_job(data(), "a b", std::string("job-1")));

  for (std::size_t i = 0; i <= kMaxInterviewJobChoices; ++i)
    ASSERT_TRUE(save_interview_job(data(), "i-" + std::to_string(i), std::string("job")));
  const LiveSettings full = read_live_settings(data());
  EXPECT_EQ(full.interview_jobs.size(), kMaxInterviewJobChoices);
  EXPECT_EQ(interview_job(full, "b"), std::nullopt);  // the oldest went first
  EXPECT_EQ(interview_job(full, "i-" + std::to_string(kMaxInterviewJobChoices)), "job");
  EXPECT_LE(fs::file_size(data() / kLiveSettingsFile), kMaxLiveSettingsFileBytes);
}

// The form hears of a missing key when the address is saved, not at Start.
TEST_F(LiveSettingsTest, TheKeyCheckNamesAnAddressWithoutAStoredKey) {
  const auto keyed = connector("openai", "https://api.example/v1");
  ASSERT_TRUE(repository::set_connector_secret(repo->secrets(), keyed.id, "sk-openai"));
  struct Case {
    const char* name;
    LiveSettings settings;
    std::optional<std::string> key_missing;
  } cases[] = {
      {"the connector's address", {"openai", "m", "https://api.example/v1/"}, std::nullopt},
      {"another address",
       {"openai", "m", "https://other.example/v1"},
       "The answer engine has no API key for https://other.example/v1. Save the key under AI & data connections, "
       "then start again."},
      {"no address yet", {"openai", "m", std::nullopt}, std::nullopt},
      {"an engine without a key", {"codex", "m", "https://other.example/v1"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = with_key_check(*repo, c.settings);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(checked->key_missing, c.key_missing);
  }
  // Never kept: the next read has none.
  ASSERT_TRUE(save_live_engine_choice(data(), {"openai", "m", "https://other.example/v1", std::nullopt}));
  EXPECT_EQ(read_live_settings(data()).key_missing, std::nullopt);
}

}  // namespace
}  // namespace tovrin::runtime
