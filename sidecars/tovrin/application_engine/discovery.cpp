#include "sidecars/tovrin/application_engine/discovery.h"

#include "common/form_query.h"
#include "common/json/reader.h"
#include "common/text.h"
#include "common/url.h"
#include "sidecars/tovrin/application_engine/links.h"
#include "sidecars/tovrin/application_engine/text.h"

namespace tovrin::sidecar::application_engine {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLeverPage = 100;
constexpr std::size_t kLeverOffsets = 5;

std::string without_final_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

std::string nested_text(const json::Value& object, std::string_view outer, std::string_view inner) {
  auto found = object.find(outer);
  if (found == object.end() || !found->is_object()) return {};
  return json::scalar_text_or_empty(*found, inner);
}

std::string first_characters(std::string cleaned) {
  return std::string(text::take_code_points(cleaned, kDescriptionLimit));
}

// A posting as Lever's page shows it: the description, each list's heading
// with its items (the list's `content` is HTML), then the closing text.
std::string lever_description(const json::Value& posting) {
  std::string out;
  const auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (!out.empty()) out += '\n';
    out += part;
  };
  add(clean_plain_lines(json::scalar_text_or_empty(posting, "descriptionPlain")));
  if (auto lists = posting.find("lists"); lists != posting.end() && lists->is_array()) {
    for (const auto& list : *lists) {
      if (!list.is_object()) continue;
      add(clean_plain_text(json::scalar_text_or_empty(list, "text")));
      add(clean_html(json::scalar_text_or_empty(list, "content")));
    }
  }
  add(clean_plain_lines(json::scalar_text_or_empty(posting, "additionalPlain")));
  return out;
}

}  // namespace

std::string DiscoveredJob::canonical_key() const {
  const std::string identity = external_job_id.empty() ? canonical_application_url(authoritative_url) : external_job_id;
  return provider + ":" + text::fold_case(text::trim(company)) + ":" + identity;
}

const json::StructSpec<DiscoveredJob>& json_struct(json::Tag<DiscoveredJob>) {
  static const json::StructSpec<DiscoveredJob> spec(
      "DiscoveredJob",
      {
          json::field<&DiscoveredJob::provider>("provider"),
          json::field<&DiscoveredJob::company>("company"),
          json::field<&DiscoveredJob::role>("role"),
          json::field<&DiscoveredJob::external_job_id>("externalJobId"),
          json::field<&DiscoveredJob::authoritative_url>("authoritativeUrl"),
          json::field<&DiscoveredJob::location>("location"),
          json::field<&DiscoveredJob::description>("description"),
          json::field<&DiscoveredJob::updated_at>("updatedAt"),
          json::field<&DiscoveredJob::source>("source"),
          json::computed<&DiscoveredJob::canonical_key>("canonicalKey"),
      }
  );
  return spec;
}

const json::StructSpec<DiscoveryAnswer>& json_struct(json::Tag<DiscoveryAnswer>) {
  static const json::StructSpec<DiscoveryAnswer> spec(
      "DiscoveryAnswer",
      {
          json::field<&DiscoveryAnswer::provider>("provider"),
          json::field<&DiscoveryAnswer::jobs>("jobs"),
      }
  );
  return spec;
}

Result<JsonFetch> discovery_fetch(http::ClientOptions options) {
  auto client = TRY(http::Client::create(std::move(options)));
  return JsonFetch([client](const std::string& address) -> Result<json::Value> {
    http::Request request;
    request.url = TRY(parse_url(address));
    request.headers = {{"Accept", "application/json"}, {"User-Agent", "Tovrin/1.0"}};
    request.limits = http::TimeLimits::whole(20s);
    request.max_body_bytes = kDiscoveryBodyLimit;
    request.max_redirects = kDiscoveryRedirects;
    auto response = client.send(request);
    if (!response) {
      if (response.error().over_cap) {
        return std::unexpected(std::string("Discovery response exceeded the 16 MiB safety limit"));
      }
      return http::fail_with("Discovery request failed: ", response.error());
    }
    if (response->status != 200) {
      return std::unexpected("Discovery returned HTTP " + std::to_string(response->status));
    }
    const auto type = response->header("Content-Type");
    if (!type || text::ascii_lower(*type).find("json") == std::string::npos) {
      return std::unexpected(std::string("Discovery endpoint did not return JSON"));
    }
    return json::parse(response->body);
  });
}

Result<std::vector<DiscoveredJob>> discover_greenhouse(
    std::string_view board_token, std::string_view company, const JsonFetch& fetch, std::string_view root
) {
  if (!is_job_board_account(board_token)) return std::unexpected(std::string("Invalid Greenhouse board token"));
  const std::string token(board_token);
  auto answer = TRY(fetch(without_final_slashes(root) + "/" + percent_encode_component(token) + "/jobs?content=true"));
  auto listed = answer.is_object() ? answer.find("jobs") : answer.end();
  if (!answer.is_object() || listed == answer.end() || !listed->is_array()) {
    return std::unexpected(std::string("Greenhouse response has no jobs list"));
  }
  std::vector<DiscoveredJob> jobs;
  for (const auto& item : *listed) {
    if (jobs.size() >= kDiscoveredJobLimit) break;
    if (!item.is_object()) continue;
    const std::string id = text::trim_copy(json::scalar_text_or_empty(item, "id"));
    const std::string advertised = text::trim_copy(json::scalar_text_or_empty(item, "absolute_url"));
    const std::string title = clean_text(json::scalar_text_or_empty(item, "title"));
    if (id.empty() || advertised.empty() || title.empty()) continue;
    jobs.push_back(DiscoveredJob{
        .provider = "greenhouse",
        .company = company.empty() ? token : std::string(company),
        .role = title,
        .external_job_id = id,
        .authoritative_url = "https://" + std::string(hosts::kGreenhouseJobBoards) + "/" +
                             percent_encode_component(token) + "/jobs/" + percent_encode_component(id),
        .location = clean_text(nested_text(item, "location", "name")),
        // Greenhouse sends the description as entity-escaped HTML.
        .description = first_characters(clean_escaped_html(json::scalar_text_or_empty(item, "content"))),
        .updated_at = json::scalar_text_or_empty(item, "updated_at"),
        .source = "greenhouse:" + token,
    });
  }
  return jobs;
}

Result<std::vector<DiscoveredJob>> discover_lever(
    std::string_view site, std::string_view company, const JsonFetch& fetch, std::string_view root
) {
  if (!is_job_board_account(site)) return std::unexpected(std::string("Invalid Lever site"));
  const std::string name(site);
  std::vector<DiscoveredJob> jobs;
  for (std::size_t page = 0; page < kLeverOffsets; ++page) {
    const std::string address = without_final_slashes(root) + "/" + percent_encode_component(name) +
                                "?mode=json&skip=" + std::to_string(page * kLeverPage) +
                                "&limit=" + std::to_string(kLeverPage);
    auto answer = TRY(fetch(address));
    if (!answer.is_array()) return std::unexpected(std::string("Lever response is not a postings list"));
    for (const auto& item : answer) {
      if (!item.is_object()) continue;
      const std::string id = text::trim_copy(json::scalar_text_or_empty(item, "id"));
      std::string url = text::trim_copy(json::scalar_text_or_empty(item, "hostedUrl"));
      if (url.empty()) url = text::trim_copy(json::scalar_text_or_empty(item, "applyUrl"));
      // Lever's postings fields are plain text: "<" and ">" in them are words
      // of the posting ("latency < 5 ms"), not markup.
      const std::string title = clean_plain_text(json::scalar_text_or_empty(item, "text"));
      if (id.empty() || url.empty() || title.empty()) continue;
      jobs.push_back(DiscoveredJob{
          .provider = "lever",
          .company = company.empty() ? name : std::string(company),
          .role = title,
          .external_job_id = id,
          .authoritative_url = url,
          .location = clean_plain_text(nested_text(item, "categories", "location")),
          .description = first_characters(lever_description(item)),
          .updated_at = {},
          .source = "lever:" + name,
      });
    }
    if (answer.size() < kLeverPage) break;
  }
  if (jobs.size() > kDiscoveredJobLimit) jobs.resize(kDiscoveredJobLimit);
  return jobs;
}

}  // namespace tovrin::sidecar::application_engine
