#include "applications/frozen_lines.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_set>

#include "common/form_query.h"
#include "common/json/reader.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "common/url.h"
#include "rules/duplicate_key.h"
#include "rules/target_state.h"
#include "records/record_kinds.h"

namespace tovrin::applications {
namespace fs = std::filesystem;

const std::array<std::string_view, 7> kApprovedAtsHosts = {
    "boards.greenhouse.io",         // classic job boards
    "job-boards.greenhouse.io",     // hosted job boards
    "job-boards.eu.greenhouse.io",  // hosted job boards, Europe
    "jobs.lever.co",
    "jobs.ashbyhq.com",
    "linkedin.com",
    "www.linkedin.com",
};

namespace {

constexpr std::array<std::string_view, 4> kProviders = {"greenhouse", "lever", "ashby", "linkedin"};
constexpr std::array<std::string_view, 3> kDocumentExtensions = {"pdf", "doc", "docx"};

// Step state a line must not bring in: the page reads these keys to decide
// that a target was qualified, inspected, handed off, claimed or committed,
// and submits at `executionUrl` when present, past the link approval above.
constexpr std::array<std::string_view, 35> kStepStateKeys = {
    "approvalId",
    "approvalMode",
    "documentSelectionNeedsHuman",
    "duplicateReason",
    "errorDetailCompactedAt",
    "executionFinishedAt",
    "executionProvider",
    "executionStartedAt",
    "executionUrl",
    "formUrl",
    "handoff",
    "handoffActive",
    "handoffCapacityReached",
    "humanReasons",
    "inspectedAt",
    "inspectedFields",
    "inspectionError",
    "inspectionRetryCount",
    "inspectionRetryable",
    "interruptedExecutionRecoveredAt",
    "legacyOutcomeRecoveredAt",
    "loadedUrl",
    "mappedFields",
    "qualificationPolicyVersion",
    "qualificationReasons",
    "qualificationScore",
    "qualifiedAt",
    "receiptId",
    "reviewState",
    "selectedCoverLetterId",
    "selectedCoverLetterTitle",
    "selectedResumeId",
    "selectedResumeTitle",
    "targetId",
    "unknownRequiredFields",
};

std::string line_message(std::size_t n, std::string_view rest) {
  return "Frozen inventory line " + std::to_string(n) + " " + std::string(rest);
}

bool is_hex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool length_within(std::string_view text, std::size_t max) { return !text.empty() && text.size() <= max; }

bool has_trusted_metadata(const json::Value& line) {
  const auto eligible = line.find("executionEligible");
  return is_hex(text::trim_copy(json::string_or_empty(line, "inventoryId")), 24) &&
         length_within(text::trim_copy(json::string_or_empty(line, "company")), 160) &&
         length_within(text::trim_copy(json::string_or_empty(line, "title")), 240) &&
         length_within(text::trim_copy(json::string_or_empty(line, "externalJobId")), 160) &&
         is_hex(text::ascii_lower(text::trim_copy(json::string_or_empty(line, "sourceRecordSha256"))), 64) &&
         text::trim_copy(json::string_or_empty(line, "queue")) == "execution-eligible" && eligible != line.end() &&
         eligible->is_boolean() && eligible->get<bool>();
}

// A company's own career page is trusted for Greenhouse only when the
// official feed of the named board vouches for it and the page names the
// same job.
bool greenhouse_wrapper_verified(const json::Value& line, const Url& page, std::string_view external_job_id) {
  const std::string board = text::trim_copy(json::string_or_empty(line, "board"));
  if (text::trim_copy(json::string_or_empty(line, "liveValidationState")) != "LIVE_IN_OFFICIAL_ATS_FEED" ||
      board.empty())
    return false;
  const Result<Url> feed = parse_url(text::trim_copy(json::string_or_empty(line, "authoritativeFeed")));
  if (!feed || feed->scheme() != "https" || feed->hostname() != kGreenhouseFeedHost ||
      feed->pathname() != "/v1/boards/" + board + "/jobs") {
    return false;
  }
  if (!page.query()) return false;
  for (const auto& [name, value] : parse_form_query(*page.query())) {
    if (name == "gh_jid" && value == external_job_id) return true;
  }
  return false;
}

// Lower-cased extension without the dot.
std::string extension_of(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return ext;
}

Result<fs::path> canonical_existing(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return fail(ec.message());
  return out;
}

class DocumentApprovals {
 public:
  explicit DocumentApprovals(const records::DocumentBindings& bindings) : bindings_(bindings) {
    for (const auto& [route, path] : bindings) {
      if (path.empty()) continue;
      if (auto canonical = canonical_existing(path)) bound_.insert(canonical->string());
    }
  }

  struct Approved {
    std::string path;
    std::string sha256;
  };

  Result<Approved> approve(std::size_t n, const json::Value& line) {
    const std::string document_path = text::trim_copy(json::string_or_empty(line, "documentPath"));
    std::string chosen = document_path;
    if (chosen.empty()) {
      const std::string route = text::trim_copy(json::string_or_empty(line, "documentRoute"));
      const auto it = bindings_.find(route);
      if (it == bindings_.end() || it->second.empty()) {
        return fail(line_message(n, "has no approved document binding for " + route));
      }
      chosen = it->second;
    }
    const Result<fs::path> canonical = canonical_existing(chosen);
    if (!canonical) return fail(line_message(n, "references a missing approved document"));
    // A line may only name a file the user bound: it is what employers receive.
    if (!document_path.empty() && !bound_.contains(canonical->string())) {
      return fail(line_message(n, "has no approved document binding for " + document_path));
    }
    const std::string ext = text::ascii_lower(extension_of(*canonical));
    if (std::ranges::find(kDocumentExtensions, ext) == kDocumentExtensions.end()) {
      return fail(line_message(n, "document must be PDF, DOC or DOCX"));
    }
    auto cached = hashes_.find(canonical->string());
    if (cached == hashes_.end()) {
      Result<std::string> hash = sha256_regular_file(*canonical);
      if (!hash) return fail("Could not read approved document: " + hash.error());
      cached = hashes_.emplace(canonical->string(), std::move(*hash)).first;
    }
    return Approved{cached->first, cached->second};
  }

 private:
  const records::DocumentBindings& bindings_;
  std::set<std::string> bound_;
  std::map<std::string, std::string> hashes_;
};

}  // namespace

std::vector<std::string_view> frozen_inventory_lines(std::string_view jsonl) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= jsonl.size()) {
    std::size_t end = jsonl.find('\n', start);
    if (end == std::string_view::npos) end = jsonl.size();
    const std::string_view line = text::trim(jsonl.substr(start, end - start));
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

Result<std::vector<FrozenLine>> validate_frozen_lines(
    const std::vector<std::string_view>& lines, const FrozenBatchFacts& facts
) {
  std::vector<FrozenLine> out;
  out.reserve(lines.size());
  DocumentApprovals documents(*facts.document_bindings);
  std::unordered_set<std::string> requisitions;
  std::unordered_set<std::string> record_ids;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t n = i + 1;
    Result<json::Value> parsed = json::parse(lines[i]);
    if (!parsed) return fail("Invalid frozen inventory JSONL line " + std::to_string(n) + ": " + parsed.error());
    json::Value& line = *parsed;
    if (!line.is_object()) return fail(line_message(n, "must be an object"));
    if (!has_trusted_metadata(line)) return fail(line_message(n, "is missing trusted execution metadata"));

    const std::string canonical_url = text::trim_copy(json::string_or_empty(line, "canonicalUrl"));
    const Result<Url> url = parse_url(canonical_url);
    if (!url) return fail(line_message(n, "has an invalid URL"));
    const std::string provider = text::ascii_lower(text::trim_copy(json::string_or_empty(line, "provider")));
    const std::string external_job_id = text::trim_copy(json::string_or_empty(line, "externalJobId"));
    const bool host_allowed =
        std::ranges::find(kApprovedAtsHosts, text::ascii_lower(url->hostname())) != kApprovedAtsHosts.end();
    const bool approved =
        url->scheme() == "https" &&
        (host_allowed || (provider == "greenhouse" && greenhouse_wrapper_verified(line, *url, external_job_id)));
    if (!approved) {
      return fail(line_message(n, "is not an approved authoritative ATS URL or verified Greenhouse career wrapper"));
    }
    if (std::ranges::find(kProviders, provider) == kProviders.end()) {
      return fail(line_message(n, "uses unsupported provider " + provider));
    }

    const std::string company = text::trim_copy(json::string_or_empty(line, "company"));
    const std::string inventory_id = text::trim_copy(json::string_or_empty(line, "inventoryId"));
    std::string requisition = rules::requisition_key(company, external_job_id);
    if (!requisition.empty() && !requisitions.insert(requisition).second) {
      return fail("Frozen inventory contains duplicate requisition on line " + std::to_string(n));
    }
    const std::string record_id = "inventory-" + inventory_id;
    if (!record_ids.insert(record_id).second) {
      return fail("Frozen inventory contains duplicate inventory ID on line " + std::to_string(n));
    }
    const auto document = TRY(documents.approve(n, line));

    const std::string research_lane = !text::trim_copy(json::string_or_empty(line, "researchLane")).empty()
                                          ? text::trim_copy(json::string_or_empty(line, "researchLane"))
                                          : text::trim_copy(json::string_or_empty(line, "lane"));
    const std::string lane = provider == "linkedin" ? "linkedin_jobs" : "direct_ats";
    const std::string title = text::trim_copy(json::string_or_empty(line, "title"));
    const std::string notes = text::trim_copy(json::string_or_empty(line, "fitRationale"));
    const std::string location = text::trim_copy(json::string_or_empty(line, "location"));

    for (std::string_view key : kStepStateKeys) line.erase(std::string(key));
    line["approvedDocumentPath"] = document.path;
    line["approvedDocumentSha256"] = document.sha256;
    line["frozenInventoryBuildId"] = facts.build_id;
    line["frozenInventorySha256"] = facts.inventory_sha256;
    line["reviewState"] = "confirmed";
    line["source"] = "frozen-inventory:" + provider;
    line["location"] = location;
    line["externalJobId"] = external_job_id;
    line["provider"] = provider;
    line["researchLane"] = research_lane;
    line["lane"] = lane;

    FrozenLine frozen;
    frozen.inventory_id = inventory_id;
    frozen.requisition_key = std::move(requisition);
    frozen.url_key = canonical_url_key(canonical_url);
    frozen.input.id = record_id;
    frozen.input.kind = records::record_kind::application_target;
    frozen.input.title = company;
    frozen.input.subtitle = title;
    frozen.input.status = std::string(rules::target_state::discovered);
    frozen.input.reference = canonical_url;
    frozen.input.tags = {"frozen-inventory", provider, lane};
    frozen.input.notes = notes;
    frozen.input.metadata = std::move(line);
    frozen.input.enabled = true;
    out.push_back(std::move(frozen));
  }
  return out;
}

}  // namespace tovrin::applications
