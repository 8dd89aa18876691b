// Career sync over what mail and LinkedIn pages show and what an AI engine
// answers. The input up to the first NUL is a page's rows (separated by
// 0x1E; id, text and address separated by 0x1F, an empty id meaning none);
// the rest is the engine's reply. Whatever either says: items have a 32-digit
// hexadecimal id and a known status; every scraped item is answered exactly
// once and nothing else is; answered items keep their bounds; every item
// writes as JSON. The security-code readers give codes of 6 to 10 letters
// or digits only.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/json/decode.h"
#include "common/json/reader.h"
#include "common/text.h"
#include "common/url.h"
#include "fuzz/fuzz_check.h"
#include "sidecars/tovrin/connectors/connector.h"
#include "sidecars/tovrin/sync/codes.h"
#include "sidecars/tovrin/sync/items.h"
#include "sidecars/tovrin/sync/normalize.h"

using tovrin::fuzz::check;
namespace json = tovrin::json;
namespace career = tovrin::sidecar::sync;

namespace {

class ScriptedEngine final : public tovrin::sidecar::connectors::Completer {
 public:
  explicit ScriptedEngine(std::string_view reply) : reply_(reply) {}
  tovrin::Result<std::string> complete(std::string_view prompt, const std::optional<std::filesystem::path>&) override {
    check(tovrin::text::is_valid_utf8(prompt), "the prompt is UTF-8");
    return std::string(reply_);
  }

 private:
  std::string_view reply_;
};

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool is_code(const std::string& code) {
  return code.size() >= 6 && code.size() <= 10 && std::ranges::all_of(code, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

void check_codes(std::string_view text) {
  if (auto code = career::last_application_code(text))
    check(is_code(*code), "a mailed code is 6 to 10 letters or digits");
  if (auto code = career::given_application_code(text))
    check(is_code(*code), "a typed code is 6 to 10 letters or digits");
  (void)career::mentions_security_code(text);
  if (auto company = career::approved_code_search(text, "someone@gmail.com", career::kApprovedCodePolicy)) {
    check(!company->empty() && tovrin::text::code_point_count(*company) <= 160, "an employer is 1 to 160 characters");
    check(
        tovrin::parse_url(career::mail_search_url(career::code_mail_query(*company))).has_value(),
        "a code search is a URL"
    );
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tovrin::fuzz::as_text(data, size);
  const std::size_t nul = input.find('\0');
  const std::string_view page = input.substr(0, nul);
  const std::string_view reply = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);
  if (!tovrin::text::is_valid_utf8(page)) return 0;  // the page reader hands over UTF-8 only

  std::vector<career::SyncRow> rows;
  for (std::string_view line : split(page, '\x1e')) {
    const auto fields = split(line, '\x1f');
    career::SyncRow row;
    if (!fields[0].empty()) row.id = std::string(fields[0]);
    row.text = fields.size() > 1 ? std::string(fields[1]) : std::string(fields[0]);
    row.url = fields.size() > 2 ? std::string(fields[2]) : "";
    rows.push_back(std::move(row));
    if (rows.size() == 16) break;
  }
  std::vector<career::ScrapedItem> scraped = career::gmail_sync_items(rows);
  const auto tracked = career::linkedin_sync_items(rows);
  scraped.insert(scraped.end(), tracked.begin(), tracked.end());
  static const std::vector<std::string> kStatuses = {"rejected", "offer",   "interview", "assessment",
                                                     "viewed",   "applied", "update"};
  std::map<std::string, int> expected;
  for (const auto& item : scraped) {
    check(
        item.external_id.size() == 32 && item.external_id.find_first_not_of("0123456789abcdef") == std::string::npos,
        "an item id is 32 hexadecimal digits"
    );
    check(std::ranges::find(kStatuses, item.status) != kStatuses.end(), "an item's status is a known one");
    ++expected[item.external_id];
  }

  ScriptedEngine engine(reply);
  const auto answered = career::normalize_with_ai("gmail", 30, scraped, engine);
  std::map<std::string, int> seen;
  for (const auto& item : answered) {
    ++seen[item.external_id];
    check(item.kind == "application" || item.kind == "interview", "an answered item is an application or interview");
    check(item.kind != "interview" || item.starts_at.has_value(), "an interview has a start");
    check(item.duration_minutes >= 5 && item.duration_minutes <= 1440, "a duration is 5 to 1440 minutes");
    check(item.confidence >= 0 && item.confidence <= 1, "a confidence is 0 to 1");
    check(!item.title.empty() && !item.status.empty(), "an answered item has a title and a status");
    check(
        tovrin::text::code_point_count(item.title) <= 160 && tovrin::text::code_point_count(item.status) <= 40,
        "an answered item keeps its bounds"
    );
    auto written = json::parse(json::to_text(item));
    check(written.has_value(), "an answered item writes as JSON");
  }
  check(seen == expected, "every scraped item is answered exactly once, and nothing else is");

  check_codes(page);
  if (tovrin::text::is_valid_utf8(reply)) check_codes(reply);
  return 0;
}
