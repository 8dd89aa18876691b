// The AI normaliser: what the engine is shown, what of its answer is kept,
// and the fake Codex and Claude clients as the engines.
#include <gtest/gtest.h>

#include "common/json/reader.h"
#include "common/json/writer.h"
#include "connectors/connectors_testing.h"
#include "harness/fake_cli.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/sync/normalize.h"

namespace tovrin::sidecar::sync {
namespace {

namespace harness = ::tovrin::testing;

std::vector<ScrapedItem> ten_items() {
  std::vector<ScrapedItem> items;
  for (int n = 1; n <= 10; ++n) {
    ScrapedItem item;
    item.external_id = "id-" + std::to_string(n);
    item.title = "Mail " + std::to_string(n);
    item.subtitle = "Gmail";
    item.status = "applied";
    item.reference = "https://mail.google.com/x";
    item.notes = "notes " + std::to_string(n);
    item.confidence = 0.98;
    items.push_back(item);
  }
  return items;
}

std::string text_of(const NormalizedItem& item) {
  std::string out;
  json::Writer w(out);
  write_json(w, item);
  return out;
}

// An engine that answers one fixed reply (or fails) and keeps the prompt.
class ScriptedEngine : public connectors::Completer {
 public:
  explicit ScriptedEngine(Result<std::string> reply) : reply_(std::move(reply)) {}
  Result<std::string> complete(std::string_view prompt, const std::optional<std::filesystem::path>&) override {
    prompt_ = prompt;
    return reply_;
  }
  std::string prompt_;

 private:
  Result<std::string> reply_;
};

TEST(Normalizer, PromptCarriesTheFirstSixItems) {
  ScriptedEngine engine(std::string("no object"));
  auto items = ten_items();
  items[0].title = "Caf\xC3\xA9";
  auto out = normalize_with_ai("google", 7, items, engine);
  ASSERT_EQ(out.size(), 10u);
  ASSERT_TRUE(engine.prompt_.starts_with(kSyncPrompt));
  EXPECT_TRUE(kSyncPrompt.ends_with("lower confidence instead of inventing a date. Input follows:\n"));
  EXPECT_EQ(std::count(kSyncPrompt.begin(), kSyncPrompt.end(), '\n'), 26);
  const std::string input = engine.prompt_.substr(kSyncPrompt.size());
  EXPECT_TRUE(input.starts_with(R"({"source":"google","lookback_days":7,"items":[{"external_id":"id-1","kind":)"
                                R"("application","title":"Caf)"
                                "\xC3\xA9"
                                R"(","subtitle":"Gmail","status":"applied",)")
  ) << input;
  EXPECT_NE(input.find("\"id-6\""), std::string::npos);
  EXPECT_EQ(input.find("\"id-7\""), std::string::npos);
  // Every item comes back in its fallback form.
  EXPECT_EQ(
      text_of(out[1]), R"({"external_id":"id-2","kind":"application","title":"Mail 2","company":"","role":"",)"
                       R"("status":"applied","starts_at":null,"duration_minutes":30,)"
                       R"("reference":"https://mail.google.com/x","notes":"notes 2","confidence":0.95})"
  );
}

TEST(Normalizer, KeepsWhatNamesAScrapedItem) {
  const std::string reply = R"(Sure! Here it is: {"items":[
    {"external_id":"id-9","kind":"interview","starts_at":"2026-12-20T10:00:00Z","title":"Onsite","company":"Acme",
     "role":"SRE","status":"scheduled","duration_minutes":"45","reference":"https://evil.example/","notes":"n",
     "confidence":"0.7"},
    {"external_id":"id-9","title":"second copy"},
    {"external_id":"id-1","kind":"interview","starts_at":null,"confidence":3,"duration_minutes":99999},
    {"external_id":"id-2","kind":"meeting"},
    {"external_id":"id-3","duration_minutes":"soon","confidence":null,"status":""},
    {"external_id":"id-404"},
    {"external_id":4},
    "not an object"
  ]} -- hope that helps.)";
  ScriptedEngine engine(reply);
  auto out = normalize_with_ai("google", 7, ten_items(), engine);
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(
      text_of(out[0]), R"({"external_id":"id-9","kind":"interview","title":"Onsite","company":"Acme",)"
                       R"("role":"SRE","status":"scheduled","starts_at":"2026-12-20T10:00:00Z",)"
                       R"("duration_minutes":45,"reference":"https://mail.google.com/x","notes":"n",)"
                       R"("confidence":0.7})"
  );
  EXPECT_EQ(out[1].external_id, "id-1");
  EXPECT_EQ(out[1].kind, "application");  // an interview needs a start
  EXPECT_EQ(out[1].starts_at, std::nullopt);
  EXPECT_EQ(out[1].duration_minutes, 1440);
  EXPECT_EQ(out[1].confidence, 1.0);
  EXPECT_EQ(out[2].external_id, "id-3");
  EXPECT_EQ(out[2].duration_minutes, 30);
  EXPECT_EQ(out[2].confidence, 0.0);
  EXPECT_EQ(out[2].status, "applied");
  // The meeting and the items the AI left out follow in order.
  std::vector<std::string> rest;
  for (std::size_t i = 3; i < out.size(); ++i) rest.push_back(out[i].external_id);
  EXPECT_EQ(rest, (std::vector<std::string>{"id-2", "id-4", "id-5", "id-6", "id-7", "id-8", "id-10"}));
  EXPECT_EQ(out[3].confidence, 0.95);
}

TEST(Normalizer, FailedOrShapelessRepliesLeaveTheFallback) {
  const Result<std::string> replies[] = {
      std::string("}{"),
      std::string(R"({"items":{}})"),
      std::string(R"({"items":[{"external_id":"id-1","title":"x"}])"),  // cut off
      std::unexpected(std::string("engine down")),
  };
  for (const auto& reply : replies) {
    ScriptedEngine engine(reply);
    auto out = normalize_with_ai("linkedin", 30, ten_items(), engine);
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[0].title, "Mail 1");
    EXPECT_EQ(out[0].confidence, 0.95);
  }
}

TEST(FallbackIdentity, CompanyFromTheTitle) {
  const std::pair<const char*, std::pair<const char*, const char*>> rows[] = {
      {"Thank you for applying to Example Co!", {"Application update \xC2\xB7 Example Co", "Example Co"}},
      {"thanks  for applying to  Acme.", {"Application update \xC2\xB7 Acme", "Acme"}},
      {"Acme \xE2\x80\x94 Thank you for applying", {"Application update \xC2\xB7 Acme", "Acme"}},
      {"Regarding your application to Initech", {"Application update \xC2\xB7 Initech", "Initech"}},
      {"Your application with Globex Corp.", {"Application update \xC2\xB7 Globex Corp", "Globex Corp"}},
      {"Weekly digest", {"Weekly digest", ""}},
      {"  ", {"Career update", ""}},
  };
  for (const auto& [title, expected] : rows) {
    ScrapedItem item;
    item.title = title;
    auto identity = fallback_identity(item);
    EXPECT_EQ(identity.title, expected.first) << title;
    EXPECT_EQ(identity.company, expected.second) << title;
  }
  ScrapedItem with_role;
  with_role.title = "Thank you for applying to Acme";
  with_role.role = "SRE";
  EXPECT_EQ(fallback_identity(with_role).title, "Thank you for applying to Acme");
}

class Engines : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("PATH", (dir.path() / "bin").string());
    env.set("HOME", (dir.path() / "home").string());
  }
  harness::TempDir dir{"tovrin-sync-engines"};
  connectors::testing::ScopedEnv env;
};

TEST_F(Engines, ChoiceAndMissingClients) {
  auto unknown = normalizer("gemini");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "AI sync supports Codex or Claude");
  for (const char* name : {"claude", "codex"}) {
    auto missing = normalizer(name);
    ASSERT_FALSE(missing) << name;
    EXPECT_NE(missing.error().find("CLI is not installed"), std::string::npos) << missing.error();
  }

  const auto claude = harness::install_fake_cli(dir.path() / "bin", "claude");
  // The client's stream-json result line carries the JSON reply.
  harness::write_fake_cli_script(
      claude, {{"stdout", R"({"type":"result","subtype":"success","is_error":false,)"
                          R"("result":"{\"items\":[{\"external_id\":\"id-1\",\"company\":\"Acme\"}]}"})"
                          "\n"}}
  );
  auto engine = normalizer("claude");
  ASSERT_TRUE(engine) << engine.error();
  auto out = normalize_with_ai("google", 7, ten_items(), **engine);
  EXPECT_EQ(out[0].company, "Acme");
  auto argv = harness::fake_cli_runs(claude).back()["argv"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(argv.begin(), argv.end(), "claude-haiku-4-5"), argv.end());
  // The sync's own instruction, not the live copilot's spoken answer.
  const auto instruction = std::find(argv.begin(), argv.end(), "--system-prompt");
  ASSERT_NE(instruction, argv.end());
  EXPECT_NE(instruction[1].find("JSON"), std::string::npos);
  EXPECT_EQ(instruction[1].find("first-person"), std::string::npos);

  // A Codex whose start fails (its warm-up refused) leaves the scraped
  // items as they are: the AI step never fails the sync.
  const auto codex_cli = harness::install_fake_cli(dir.path() / "bin", "codex");
  harness::write_fake_cli_script(
      codex_cli, {{"runs",
                   {{{"turns",
                      {{{"actions",
                         {{{"send", {{"jsonrpc", "2.0"}, {"id", "$ID"}, {"result", {{"turn", {{"id", "$TURN"}}}}}}}},
                          {{"send",
                            {{"jsonrpc", "2.0"},
                             {"method", "turn/completed"},
                             {"params", {{"turn", {{"id", "$TURN"}, {"status", "failed"}}}}}}}}}}}}}}}}}
  );
  auto codex = normalizer("codex");
  ASSERT_TRUE(codex) << codex.error();
  const auto items = ten_items();
  const auto kept = normalize_with_ai("google", 7, items, **codex);
  const auto fallback = validate_normalized(json::Value::object(), items);
  ASSERT_EQ(kept.size(), fallback.size());
  EXPECT_EQ(kept[0].external_id, fallback[0].external_id);
  EXPECT_EQ(kept[0].title, fallback[0].title);
}

}  // namespace
}  // namespace tovrin::sidecar::sync
