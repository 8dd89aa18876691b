#include "sidecars/tovrin/sync/normalize.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/json/reader.h"
#include "common/text.h"
#include "sidecars/tovrin/connectors/claude.h"
#include "sidecars/tovrin/connectors/codex.h"
#include "sidecars/tovrin/sync/pattern.h"

namespace tovrin::sidecar::sync {

const std::string_view kSyncPrompt =
    "You normalize read-only career data captured from the user's own\n"
    "signed-in Gmail/Calendar or LinkedIn session. Return only JSON with an `items`\n"
    "array. Never invent a company, role, date, meeting URL or status. The input is\n"
    "already filtered to career evidence: return exactly one item for every supplied\n"
    "external_id and preserve every external_id exactly.\n"
    "\n"
    "Each item must contain:\n"
    "- external_id: supplied identifier\n"
    "- kind: application or interview\n"
    "- title: concise factual title\n"
    "- company: string, empty when unknown\n"
    "- role: string, empty when unknown\n"
    "- status: for applications use applied, viewed, assessment, interview, offer,\n"
    "  rejected or update; for interviews use scheduled or completed\n"
    "- starts_at: RFC3339 only when an exact date and time exists in the evidence,\n"
    "  otherwise null\n"
    "- duration_minutes: integer 5-1440, default 30\n"
    "- reference: supplied source URL\n"
    "- notes: short source-grounded evidence\n"
    "- confidence: number from 0 to 1\n"
    "\n"
    "Use kind=interview only when starts_at is non-null. An email mentioning an\n"
    "interview without an exact time remains kind=application with status=interview.\n"
    "Collapse duplicate rows with the same external_id. Do not include unrelated\n"
    "messages or evidence older than lookback_days. If recency cannot be established,\n"
    "lower confidence instead of inventing a date. Input follows:\n";

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCodexModel = "gpt-5.4-mini";
constexpr std::string_view kClaudeModel = "claude-haiku-4-5";
constexpr unsigned kEngineSeconds = 20;
// The engine's own instruction for the sync: the live copilot's (a short
// spoken answer) would fight the JSON list the prompt asks for.
constexpr std::string_view kSyncInstruction =
    "You organise career data into JSON. Return only the JSON the request asks for, complete, with no text around "
    "it.";

std::string cut(std::string_view text, std::size_t characters) {
  return std::string(text::take_code_points(text, characters));
}

std::string first_of(std::string a, std::string b) { return text::is_blank(a) ? std::move(b) : std::move(a); }

// A number, or a text that reads whole as a finite number; anything else
// (absent, null, other texts) takes the default.
double number_of(const json::Value& object, std::string_view key, double fallback) {
  auto found = object.find(key);
  if (found == object.end()) return fallback;
  if (found->is_number()) {
    const double value = found->get<double>();
    return std::isfinite(value) ? value : fallback;
  }
  if (found->is_string()) {
    const std::string text = text::trim_copy(found->get<std::string>());
    if (text.empty()) return fallback;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() + text.size() && std::isfinite(value)) return value;
  }
  return fallback;
}

std::string trim_company(std::string_view text) {
  static constexpr std::string_view kEdges[] = {" ", "-", "\xE2\x80\x93", "\xE2\x80\x94", ":", "!", "."};
  bool changed = true;
  while (changed && !text.empty()) {
    changed = false;
    for (auto edge : kEdges) {
      if (text.starts_with(edge)) {
        text.remove_prefix(edge.size());
        changed = true;
      }
      if (text.ends_with(edge)) {
        text.remove_suffix(edge.size());
        changed = true;
      }
    }
  }
  return cut(text, 120);
}

std::optional<std::string> company_in_title(std::string_view title) {
  static const Pattern forms[] = {
      Pattern(R"((?:thank\s+you|thanks)\s+for\s+applying\s+to\s+(.+?)[!.]?)", true),
      Pattern("(.+?)\\s*[-\u2013\u2014:]\\s*thank\\s+you\\s+for\\s+applying[!.]?", true),
      Pattern(R"(regarding\s+your\s+application\s+to\s+(.+?)[!.]?)", true),
      Pattern(R"(your\s+application\s+(?:at|with)\s+(.+?)[!.]?)", true),
  };
  for (const auto& form : forms) {
    if (auto company = form.full_match(title, 1)) return trim_company(*company);
  }
  return std::nullopt;
}

// The engine's JSON object: from the reply's first "{" to its last "}".
Result<json::Value> reply_object(std::string_view reply) {
  const auto first = reply.find('{');
  const auto last = reply.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
    return std::unexpected(std::string("AI sync response did not contain a JSON object"));
  }
  auto payload = TRY(json::parse(reply.substr(first, last - first + 1)));
  auto items = payload.is_object() ? payload.find("items") : payload.end();
  if (!payload.is_object() || items == payload.end() || !items->is_array()) {
    return std::unexpected(std::string("AI sync response must contain an items array"));
  }
  return payload;
}

}  // namespace

const json::StructSpec<NormalizedItem>& json_struct(json::Tag<NormalizedItem>) {
  using T = NormalizedItem;
  static const json::StructSpec<T> spec(
      "NormalizedItem",
      {
          json::field<&T::external_id>("external_id"),
          json::field<&T::kind>("kind"),
          json::field<&T::title>("title"),
          json::field<&T::company>("company"),
          json::field<&T::role>("role"),
          json::field<&T::status>("status"),
          json::field<&T::starts_at>("starts_at"),
          json::field<&T::duration_minutes>("duration_minutes"),
          json::field<&T::reference>("reference"),
          json::field<&T::notes>("notes"),
          json::field<&T::confidence>("confidence"),
      }
  );
  return spec;
}

Identity fallback_identity(const ScrapedItem& item) {
  Identity identity;
  identity.title = text::trim_copy(item.title);
  if (identity.title.empty()) identity.title = "Career update";
  identity.company = text::trim_copy(item.company);
  identity.role = text::trim_copy(item.role);
  if (identity.company.empty()) {
    if (auto company = company_in_title(identity.title)) identity.company = std::move(*company);
  }
  if (!identity.company.empty() && identity.role.empty()) {
    const std::string folded = text::to_lower(identity.title);
    if (folded.find("applying") != std::string::npos || folded.find("application") != std::string::npos) {
      identity.title = "Application update \xC2\xB7 " + identity.company;
    }
  }
  identity.title = cut(identity.title, 160);
  identity.company = cut(identity.company, 120);
  identity.role = cut(identity.role, 120);
  return identity;
}

std::string sync_prompt(std::string_view source, int days, const std::vector<ScrapedItem>& items) {
  std::string out(kSyncPrompt);
  json::Writer w(out);
  w.begin_object();
  w.key("source");
  w.string(source);
  w.key("lookback_days");
  w.integer(days);
  w.key("items");
  w.begin_array();
  for (std::size_t i = 0; i < items.size() && i < kPromptItems; ++i) write_json(w, items[i]);
  w.end_array();
  w.end_object();
  return out;
}

std::vector<NormalizedItem> validate_normalized(
    const json::Value& ai_payload, const std::vector<ScrapedItem>& scraped
) {
  std::vector<NormalizedItem> out;
  std::vector<bool> taken(scraped.size(), false);
  auto index_of = [&](std::string_view id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < scraped.size(); ++i) {
      if (scraped[i].external_id == id) return i;
    }
    return std::nullopt;
  };
  const json::Value* listed = nullptr;
  if (ai_payload.is_object()) {
    auto found = ai_payload.find("items");
    if (found != ai_payload.end() && found->is_array()) listed = &*found;
  }
  for (const auto& ai : listed ? *listed : json::Value::array()) {
    if (!ai.is_object()) continue;
    const std::string id = json::scalar_text_or_empty(ai, "external_id");
    if (id.empty()) continue;
    const auto index = index_of(id);
    if (!index || taken[*index]) continue;
    const ScrapedItem& source = scraped[*index];
    std::string kind = first_of(json::scalar_text_or_empty(ai, "kind"), "application");
    const std::string starts_at = json::scalar_text_or_empty(ai, "starts_at");
    if (kind == "interview" && starts_at.empty()) kind = "application";
    if (kind != "application" && kind != "interview") continue;
    const Identity identity = fallback_identity(source);
    NormalizedItem item;
    item.external_id = id;
    item.kind = kind;
    item.title = cut(first_of(json::scalar_text_or_empty(ai, "title"), identity.title), 160);
    item.company = cut(first_of(json::scalar_text_or_empty(ai, "company"), identity.company), 120);
    item.role = cut(first_of(json::scalar_text_or_empty(ai, "role"), identity.role), 120);
    item.status = cut(first_of(first_of(json::scalar_text_or_empty(ai, "status"), source.status), "update"), 40);
    if (!starts_at.empty()) item.starts_at = starts_at;
    const double minutes = std::clamp(number_of(ai, "duration_minutes", 30), 5.0, 1440.0);
    item.duration_minutes = static_cast<std::int64_t>(minutes);
    item.reference = cut(first_of(source.reference, json::scalar_text_or_empty(ai, "reference")), 1000);
    item.notes = cut(first_of(json::scalar_text_or_empty(ai, "notes"), source.notes), 4000);
    item.confidence = std::clamp(number_of(ai, "confidence", 0), 0.0, 1.0);
    taken[*index] = true;
    out.push_back(std::move(item));
  }
  for (std::size_t i = 0; i < scraped.size(); ++i) {
    if (taken[i]) continue;
    const ScrapedItem& source = scraped[i];
    const Identity identity = fallback_identity(source);
    NormalizedItem item;
    item.external_id = source.external_id;
    item.kind = "application";
    item.title = identity.title;
    item.company = identity.company;
    item.role = identity.role;
    item.status = cut(first_of(source.status, "update"), 40);
    item.reference = cut(source.reference, 1000);
    item.notes = cut(source.notes, 4000);
    const double confidence = source.confidence.value_or(0.75);
    item.confidence = std::isfinite(confidence) ? std::clamp(confidence, 0.0, 0.95) : 0.0;
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<NormalizedItem> normalize_with_ai(
    std::string_view source, int days, const std::vector<ScrapedItem>& items, connectors::Completer& engine
) {
  json::Value payload = json::Value::object();
  if (auto reply = engine.complete(sync_prompt(source, days, items), std::nullopt)) {
    if (auto object = reply_object(*reply)) payload = std::move(*object);
  }
  return validate_normalized(payload, items);
}

Result<std::unique_ptr<connectors::Completer>> normalizer(std::string_view engine_name) {
  if (engine_name == "codex") {
    // Started by its one turn: a start that fails is the AI step failing,
    // which leaves the scraped items as they are, as with Claude.
    auto codex = TRY(connectors::codex_cli_unstarted(
        std::string(kCodexModel),
        connectors::CodexSettings{.turn_limit = 20s, .instruction = std::string(kSyncInstruction)}
    ));
    return std::unique_ptr<connectors::Completer>(std::move(codex));
  }
  if (engine_name == "claude") {
    auto claude = TRY(connectors::claude_streaming_cli(
        std::string(kClaudeModel), kEngineSeconds,
        connectors::ClaudeSettings{.instruction = std::string(kSyncInstruction)}
    ));
    return std::unique_ptr<connectors::Completer>(std::make_unique<connectors::ClaudeConnector>(std::move(claude)));
  }
  return std::unexpected(std::string("AI sync supports Codex or Claude"));
}

}  // namespace tovrin::sidecar::sync
