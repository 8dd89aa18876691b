#include "sidecars/tovrin/sync/browser.h"

#include "common/failure_guard.h"
#include "common/text.h"
#include "records/documents.h"
#include "sidecars/tovrin/application_engine/hosts.h"
#include "sidecars/tovrin/sync/codes.h"
#include "sidecars/tovrin/sync/items.h"
#include "sidecars/tovrin/sync/normalize.h"

namespace tovrin::sidecar::sync {
namespace {

using cdp::Millis;

constexpr Millis kLoadLimit{20'000};
constexpr Millis kRowsLimit{12'000};
constexpr std::string_view kMailRows = "[role='main'] tr";

constexpr std::string_view kGoogleSignedOut = "Google session is not signed in";
constexpr std::string_view kLinkedInSignedOut = "LinkedIn session is not signed in";

// The last 50 rows of a mail search, as the code search reads them.
constexpr std::string_view kCodeRows = R"JS(() => {
  const rows = Array.from(document.querySelectorAll("[role='main'] tr"));
  const textOf = (el) => (el ? (el.innerText || '').trim() : '');
  return rows.slice(-50).map((row) => {
    const from = row.querySelector('.zF');
    const sender = from ? (from.getAttribute('email') || from.getAttribute('name') || textOf(from)) : '';
    return {index: rows.indexOf(row), subject: textOf(row.querySelector('.bog')), sender: sender.trim(),
            snippet: textOf(row.querySelector('.y2')), text: textOf(row)};
  });
})JS";

// The last 200 rows of a mail search, as career sync reads them.
constexpr std::string_view kSyncRows = R"JS(() => {
  const rows = Array.from(document.querySelectorAll("[role='main'] tr")).slice(-200);
  const textOf = (el) => (el ? (el.innerText || '').trim() : '');
  const out = [];
  for (const row of rows) {
    const from = row.querySelector('.zF');
    const sender = from ? (from.getAttribute('name') || textOf(from)).trim() : '';
    const stamp = row.querySelector('.xW span[title]');
    const received = stamp ? (stamp.getAttribute('title') || '').trim() : '';
    const parts = [textOf(row.querySelector('.bog')), sender, textOf(row.querySelector('.y2')), received];
    const text = parts.filter((part) => part).join('\n');
    if (!text) continue;
    const carrier = row.matches('[data-legacy-thread-id], [data-thread-id]')
        ? row : row.querySelector('[data-legacy-thread-id], [data-thread-id]');
    const id = carrier ? (carrier.getAttribute('data-legacy-thread-id') || carrier.getAttribute('data-thread-id')) : null;
    out.push({id: id || null, text});
  }
  return out;
})JS";

// The first 400 job links of the tracker.
constexpr std::string_view kTrackerLinks = R"JS(() =>
  Array.from(document.querySelectorAll("a[href*='/jobs/view/']")).slice(0, 400).map((a) => ({
    href: (typeof a.href === 'string' && a.href) || a.getAttribute('href') || '',
    text: (a.innerText || '').trim(),
  }))
)JS";

// A tab of this operation only, closed whatever happens.
struct OwnTab {
  explicit OwnTab(cdp::Page opened) : page(std::move(opened)) {}
  ~OwnTab() { (void)page.close(); }
  OwnTab(const OwnTab&) = delete;
  OwnTab& operator=(const OwnTab&) = delete;
  cdp::Page page;
};

Status load(const cdp::Page& tab, const std::string& url, Millis settle) {
  TRY(tab.go_to(url, cdp::WaitUntil::commit, kLoadLimit));
  tab.wait_for_timeout(settle);
  return {};
}

Status wait_for_rows(const cdp::Page& tab, std::string_view selector) {
  return tab.locator(std::string(selector)).first().wait_for(cdp::ElementState::attached, kRowsLimit);
}

bool contains_folded(std::string_view text, std::string_view part) {
  return text::fold_case(text).find(text::fold_case(part)) != std::string::npos;
}

Result<std::vector<SyncRow>> mail_rows(control::BrowserController& controller, int days) {
  OwnTab tab(TRY(controller.open_tab()));
  const std::string address = mail_search_url(sync_mail_query(days));
  TRY(load(tab.page, address, Millis{4'000}));
  if (!control::provider_session_ready("google", tab.page.url())) return std::unexpected(std::string(kGoogleSignedOut));
  TRY(wait_for_rows(tab.page, kMailRows));
  auto read = TRY(tab.page.evaluate(kSyncRows));
  std::vector<SyncRow> rows;
  for (const auto& item : read.is_array() ? read : json::Value::array()) {
    if (!item.is_object()) continue;
    SyncRow row;
    if (auto id = item.find("id"); id != item.end() && id->is_string()) row.id = id->get<std::string>();
    row.text = json::string_or_empty(item, "text");
    row.url = address;
    if (!row.text.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<SyncRow>> tracker_rows(control::BrowserController& controller) {
  OwnTab tab(TRY(controller.open_tab()));
  TRY(load(
      tab.page, "https://" + std::string(application_engine::hosts::kLinkedInWeb) + "/jobs-tracker/", Millis{4'000}
  ));
  if (!control::provider_session_ready("linkedin", tab.page.url())) {
    return std::unexpected(std::string(kLinkedInSignedOut));
  }
  const cdp::Locator applied = tab.page.locator("label:has-text('Applied')");
  if (applied.count().value_or(0) > 0) {
    TRY(applied.first().click());
    tab.page.wait_for_timeout(Millis{2'000});
  }
  TRY(wait_for_rows(tab.page, "a[href*='/jobs/view/']"));
  auto read = TRY(tab.page.evaluate(kTrackerLinks));
  std::vector<SyncRow> rows;
  std::vector<std::string> seen;
  for (const auto& item : read.is_array() ? read : json::Value::array()) {
    if (!item.is_object()) continue;
    std::string href = json::string_or_empty(item, "href");
    href = href.substr(0, href.find('?'));
    while (href.ends_with('/')) href.pop_back();
    const std::string text = json::string_or_empty(item, "text");
    if (href.empty() || std::find(seen.begin(), seen.end(), href) != seen.end()) continue;
    if (!contains_folded(text, "applied")) continue;
    seen.push_back(href);
    rows.push_back(SyncRow{href, text, href});
  }
  return rows;
}

Result<control::ExecutionAnswer> resume_with(
    control::BrowserController& controller, std::string_view target_id, std::string_view target_url,
    const json::Value& profile, std::string_view approved_target_id, const std::string& code,
    std::optional<bool> control::ExecutionAnswer::*flag
) {
  json::Value with_code = profile;
  with_code["securityCode"] = code;
  auto answer = TRY(controller.resume_application_handoff(target_id, target_url, with_code, approved_target_id));
  (answer.*flag) = true;
  return answer;
}

}  // namespace

Result<std::string> application_verification_code(
    control::BrowserController& controller, std::string_view company, std::string_view primary_email,
    std::string_view policy
) {
  const std::string employer = TRY(approved_code_search(company, primary_email, policy));
  OwnTab tab(TRY(controller.open_tab()));
  TRY(load(tab.page, mail_search_url(code_mail_query(employer)), Millis{3'000}));
  if (!control::provider_session_ready("google", tab.page.url())) return std::unexpected(std::string(kGoogleSignedOut));
  TRY(wait_for_rows(tab.page, kMailRows));
  auto rows = TRY(tab.page.evaluate(kCodeRows));
  std::optional<int> chosen;
  for (const auto& row : rows.is_array() ? rows : json::Value::array()) {
    const std::string text = json::string_or_empty(row, "text");
    auto index = row.is_object() ? row.find("index") : row.end();
    if (index == row.end() || !index->is_number_integer()) continue;
    if (contains_folded(text, employer) && mentions_security_code(text)) {
      chosen = index->get<int>();
      break;
    }
  }
  if (!chosen) return std::unexpected("No recent application security-code email was found for " + employer);
  TRY(tab.page.locator(std::string(kMailRows)).nth(*chosen).click(Millis{5'000}));
  tab.page.wait_for_timeout(Millis{1'500});
  const std::string message = TRY(tab.page.locator("body").inner_text(Millis{5'000}));
  if (!contains_folded(message, employer)) {
    return std::unexpected(std::string("The opened verification email did not match the approved employer"));
  }
  auto code = last_application_code(message);
  if (!code) {
    return std::unexpected(std::string("The matching application email did not contain a supported security code"));
  }
  return *code;
}

Result<control::ExecutionAnswer> resume_application_handoff_with_email_code(
    control::BrowserController& controller, std::string_view target_id, std::string_view target_url,
    std::string_view company, const json::Value& profile, std::string_view approved_target_id, std::string_view policy
) {
  std::string primary_email = json::string_or_empty(profile, "primaryEmail");
  if (primary_email.empty()) primary_email = json::string_or_empty(profile, "primary_email");
  const std::string code = TRY(application_verification_code(controller, company, primary_email, policy));
  return resume_with(
      controller, target_id, target_url, profile, approved_target_id, code,
      &control::ExecutionAnswer::application_code_retrieved
  );
}

Result<control::ExecutionAnswer> resume_application_handoff_with_code(
    control::BrowserController& controller, std::string_view target_id, std::string_view target_url,
    const json::Value& profile, std::string_view approved_target_id, std::string_view code
) {
  const std::string checked = TRY(given_application_code(code));
  return resume_with(
      controller, target_id, target_url, profile, approved_target_id, checked,
      &control::ExecutionAnswer::application_code_provided
  );
}

const json::StructSpec<SyncAnswer>& json_struct(json::Tag<SyncAnswer>) {
  static const json::StructSpec<SyncAnswer> spec(
      "SyncAnswer",
      {
          json::field<&SyncAnswer::source>("source"),
          json::field<&SyncAnswer::lookback_days>("lookback_days"),
          json::field<&SyncAnswer::scanned>("scanned"),
          json::field<&SyncAnswer::items>("items"),
      }
  );
  return spec;
}

Result<SyncAnswer> sync(
    control::BrowserController& controller, std::string_view source, int days, std::string_view engine_name
) {
  if (days < 1 || days > records::kMaxSyncLookbackDays)
    return std::unexpected(std::string(records::kSyncLookbackMessage));
  std::vector<SyncRow> rows;
  std::vector<ScrapedItem> items;
  if (source == "google") {
    rows = TRY(mail_rows(controller, days));
    items = gmail_sync_items(rows);
  } else if (source == "linkedin") {
    rows = TRY(tracker_rows(controller));
    items = linkedin_sync_items(rows);
  } else {
    return std::unexpected(std::string("Only Google and LinkedIn data sync are supported"));
  }
  std::vector<NormalizedItem> normalized;
  if (!items.empty()) {
    auto engine = TRY(normalizer(engine_name));
    normalized = normalize_with_ai(source, days, items, *engine);
  }
  return SyncAnswer{std::string(source), days, static_cast<std::int64_t>(rows.size()), std::move(normalized)};
}

}  // namespace tovrin::sidecar::sync
