#include "sidecars/tovrin/sync/items.h"

#include "common/crypto.h"
#include "common/text.h"
#include "sidecars/tovrin/sync/pattern.h"

namespace tovrin::sidecar::sync {
namespace {

std::string shortened(std::string_view text, std::size_t characters) {
  return std::string(text::take_code_points(text, characters));
}

std::string joined(const std::vector<std::string>& lines, std::size_t count, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < count; ++i) {
    if (i > 0) out += separator;
    out += lines[i];
  }
  return out;
}

struct StatusGroup {
  const char* status;
  const char* pattern;
};

// Over case-folded text; the first group that matches wins.
constexpr StatusGroup kStatusGroups[] = {
    {"rejected",
     "unfortunately|not moving forward|other candidates|not selected|rejected|after careful consideration"
     "|selection process was highly competitive|decided not to proceed|will not be moving"},
    {"offer",
     "job offer|offer letter|offer of employment|pleased to offer|congratulations.{0,50}(?:role|position|offer)"},
    {"interview",
     "interview (?:with|for|scheduled|invitation|confirmation)|schedule.{0,40}interview|technical round"
     "|hiring manager|schedule.{0,20}(?:call|round)"},
    {"assessment", "assessment|coding test|hackerrank|online test"},
    {"viewed", "viewed your application|resume was viewed|downloaded your resume"},
    {"applied",
     "application received|application submitted|thank you for applying|thanks for applying|application was sent"
     "|we've received your application|we have received your application|\\bapplied\\b"},
};

ScrapedItem item_of(
    std::string_view source, const SyncRow& row, const std::vector<std::string>& lines, std::string status,
    std::string_view subtitle_default, double confidence
) {
  ScrapedItem item;
  item.external_id = sync_id(source, row);
  item.title = shortened(lines[0], 160);
  item.subtitle = shortened(lines.size() > 1 ? std::string_view(lines[1]) : subtitle_default, 240);
  item.status = std::move(status);
  item.reference = shortened(row.url, 1000);
  item.notes = shortened(joined(lines, 4, " \xC2\xB7 "), 4000);
  item.confidence = confidence;
  return item;
}

}  // namespace

const json::StructSpec<ScrapedItem>& json_struct(json::Tag<ScrapedItem>) {
  using T = ScrapedItem;
  static const json::StructSpec<T> spec(
      "ScrapedItem",
      {
          json::field<&T::external_id>("external_id"),
          json::field<&T::kind>("kind"),
          json::field<&T::title>("title"),
          json::field<&T::subtitle>("subtitle"),
          json::field<&T::status>("status"),
          json::field<&T::reference>("reference"),
          json::field<&T::notes>("notes"),
          json::field<&T::confidence>("confidence"),
      }
  );
  return spec;
}

std::vector<std::string> row_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = text::trim_copy(text::collapse_white_space(text.substr(start, end - start)));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string sync_id(std::string_view source, const SyncRow& row) {
  std::string material = std::string(source) + ":";
  if (row.id) {
    material += *row.id;
  } else {
    material += row.url + ":" + row.text;
  }
  return crypto::sha256_hex(material).substr(0, 32);
}

std::string career_status(std::string_view text) {
  static const auto patterns = [] {
    std::vector<std::unique_ptr<Pattern>> compiled;
    for (const auto& group : kStatusGroups) compiled.push_back(std::make_unique<Pattern>(group.pattern));
    return compiled;
  }();
  const std::string folded = text::fold_case(text);
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i]->search(folded)) return kStatusGroups[i].status;
  }
  return "update";
}

std::vector<ScrapedItem> gmail_sync_items(const std::vector<SyncRow>& rows) {
  static const Pattern code_subject(R"(\b(?:security|verification)\s+code\b)", true);
  std::vector<ScrapedItem> items;
  for (const auto& row : rows) {
    const auto lines = row_lines(row.text);
    if (lines.empty() || code_subject.search(lines[0])) continue;
    std::string status = career_status(joined(lines, lines.size(), " "));
    if (status == "update") continue;
    items.push_back(item_of("google", row, lines, std::move(status), "Gmail", 0.86));
  }
  return items;
}

std::vector<ScrapedItem> linkedin_sync_items(const std::vector<SyncRow>& rows) {
  std::vector<ScrapedItem> items;
  for (const auto& row : rows) {
    const auto lines = row_lines(row.text);
    if (lines.empty()) continue;
    items.push_back(item_of("linkedin", row, lines, career_status(joined(lines, lines.size(), " ")), "LinkedIn", 0.98));
  }
  return items;
}

}  // namespace tovrin::sidecar::sync
