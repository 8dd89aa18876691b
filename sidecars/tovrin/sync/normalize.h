#pragma once
// An AI engine tidies the first scraped items of a sync; what it answers is
// checked against the scraped items, and every scraped item is answered
// whatever the engine does. The AI step never fails a sync.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/json/writer.h"
#include "common/result.h"
#include "sidecars/tovrin/connectors/connector.h"
#include "sidecars/tovrin/sync/items.h"

namespace tovrin::sidecar::sync {

// The instruction the scraped items follow, 26 lines.
extern const std::string_view kSyncPrompt;

// How many scraped items the engine is shown.
inline constexpr std::size_t kPromptItems = 6;

struct NormalizedItem {
  std::string external_id;
  std::string kind;  // "application" or "interview"
  std::string title;
  std::string company;
  std::string role;
  std::string status;
  std::optional<std::string> starts_at;
  std::int64_t duration_minutes = 30;
  std::string reference;
  std::string notes;
  double confidence = 0;
};

const json::StructSpec<NormalizedItem>& json_struct(json::Tag<NormalizedItem>);

// Title, company and role a scraped item stands for when the engine gives
// none: the company read from a "thank you for applying to ..." title.
struct Identity {
  std::string title;
  std::string company;
  std::string role;
};
Identity fallback_identity(const ScrapedItem& item);

// kSyncPrompt and the compact JSON of source, lookback_days and the first
// six items.
std::string sync_prompt(std::string_view source, int days, const std::vector<ScrapedItem>& items);

// The engine's items that name a scraped item, then the scraped items it left
// out, each in its fallback form.
std::vector<NormalizedItem> validate_normalized(const json::Value& ai_payload, const std::vector<ScrapedItem>& scraped);

// Asks the engine and validates its answer; any failure of the engine or of
// its answer counts as an answer with no items.
std::vector<NormalizedItem> normalize_with_ai(
    std::string_view source, int days, const std::vector<ScrapedItem>& items, connectors::Completer& engine
);

// "codex" or "claude", started; a missing client fails.
Result<std::unique_ptr<connectors::Completer>> normalizer(std::string_view engine_name);

}  // namespace tovrin::sidecar::sync
