#include "sidecars/tovrin/application_engine/receipt.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "sidecars/tovrin/cdp/locator.h"
#include "common/crypto.h"
#include "common/json/decode.h"
#include "rules/receipt_json.h"
#include "sidecars/tovrin/application_engine/text.h"

namespace tovrin::sidecar::application_engine {
namespace {

using namespace std::chrono_literals;

constexpr cdp::Millis kTextLimit = 2s;

bool is_strong(std::string_view phrase) {
  return std::find(STRONG_RECEIPT_PATTERNS.begin(), STRONG_RECEIPT_PATTERNS.end(), phrase) !=
         STRONG_RECEIPT_PATTERNS.end();
}

}  // namespace

const json::StructSpec<ExecutionResult>& json_struct(json::Tag<ExecutionResult>) {
  static const json::StructSpec<ExecutionResult> spec(
      "ExecutionResult",
      {
          json::field<&ExecutionResult::state>("state"),
          json::field<&ExecutionResult::receipt>("receipt"),
          json::field<&ExecutionResult::human_reasons>("humanReasons"),
      }
  );
  return spec;
}

std::string page_text(const cdp::Frame& surface) {
  auto text = surface.locator("body").inner_text(kTextLimit);
  if (!text) text = surface.content();
  return text ? folded_clean_text(*text) : std::string();
}

bool shows_board_success(const cdp::Frame& surface) {
  auto shown = surface.locator(std::string(kBoardSuccessSelector)).count();
  return shown && *shown > 0;
}

std::string_view success_phrase(std::string_view folded_text) {
  for (auto phrase : SUCCESS_PATTERNS)
    if (folded_text.find(phrase) != std::string_view::npos) return phrase;
  return {};
}

bool has_active_human_challenge(const cdp::Frame& surface) {
  const std::string text = page_text(surface);
  for (auto phrase : VISIBLE_CHALLENGE_TEXT)
    if (text.find(phrase) != std::string::npos) return true;
  auto shown = surface.locator(std::string(VISIBLE_CHALLENGE_SELECTOR)).count();
  return shown && *shown > 0;
}

std::string receipt_id(
    std::string_view provider, std::string_view target_id, std::string_view proof_url, std::string_view phrase
) {
  std::string joined(provider);
  for (auto part : {target_id, proof_url, phrase}) (joined += '|') += part;
  return crypto::sha256_hex(joined).substr(0, 32);
}

std::string received_at_now() {
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const auto micros = (now - seconds).count();
  const time_t t = std::chrono::system_clock::to_time_t(seconds);
  tm utc{};
  gmtime_r(&t, &utc);
  char buffer[64];
  std::snprintf(
      buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00", utc.tm_year + 1900, utc.tm_mon + 1,
      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(micros)
  );
  return buffer;
}

std::optional<ExecutionResult> receipt_from_page(
    const cdp::Frame& surface, const ApplicationPlan& plan, std::string_view url_before,
    const std::optional<std::string>& text_before
) {
  const std::string text = page_text(surface);
  std::string_view phrase = success_phrase(text);
  const bool board_confirms = phrase.empty() && shows_board_success(surface);
  if (board_confirms) phrase = kBoardSuccessPhrase;
  if (phrase.empty()) return std::nullopt;
  const std::string url = surface.url();
  const bool route_changed = !url_before.empty() && url != url_before;
  // A board draws its own confirmation only once it took the application.
  if (!board_confirms && !text_before) {
    if (!route_changed && !is_strong(phrase)) return std::nullopt;
  } else if (!board_confirms && !route_changed && text_before->find(phrase) != std::string::npos) {
    return std::nullopt;
  }
  const std::string proof_url = route_changed ? url : plan.authoritative_url;
  rules::ApplicationReceipt receipt{
      receipt_id(plan.provider, plan.target_id, proof_url, phrase),
      plan.target_id,
      plan.provider,
      "",
      proof_url,
      std::string(phrase),
      received_at_now()};
  return ExecutionResult{std::string(kReceiptVerified), std::move(receipt), {}};
}

}  // namespace tovrin::sidecar::application_engine
