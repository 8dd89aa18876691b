#pragma once
// The open jobs of one employer, read from the public job-board interfaces of
// Greenhouse and Lever. Discovery is the one step of the control program that
// calls outside services itself: the answers name the pages that are later
// filled with the candidate's profile, so they are read only over verified
// HTTPS, redirects included.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/constexpr_join.h"
#include "common/http/client.h"
#include "common/json/decode.h"
#include "common/json/value.h"
#include "common/result.h"
#include "sidecars/tovrin/application_engine/hosts.h"

namespace tovrin::sidecar::application_engine {

struct DiscoveredJob {
  std::string provider;
  std::string company;
  std::string role;
  std::string external_job_id;
  std::string authoritative_url;
  std::string location;
  std::string description;
  std::string updated_at;
  std::string source;

  // provider ":" company (trimmed, case-folded) ":" job id, or the canonical
  // application URL in place of an empty job id.
  std::string canonical_key() const;
};

// The JSON form, `canonicalKey` last.
const json::StructSpec<DiscoveredJob>& json_struct(json::Tag<DiscoveredJob>);

// The discovery step's answer: the board's jobs in the service's order.
struct DiscoveryAnswer {
  std::string provider;
  std::vector<DiscoveredJob> jobs;
};
const json::StructSpec<DiscoveryAnswer>& json_struct(json::Tag<DiscoveryAnswer>);

// Reads one URL's JSON answer.
using JsonFetch = std::function<Result<json::Value>(const std::string& url)>;

inline constexpr std::size_t kDiscoveryBodyLimit = 16u * 1024 * 1024;
inline constexpr unsigned kDiscoveryRedirects = 5;

// GET with "Accept: application/json", 20 s for the whole request, at most 5 redirects
// and only to HTTPS, peers verified against the system's authorities (or
// `options.ca_file`), at most 16 MiB of answer. Fails with "Discovery
// returned HTTP {status}", "Discovery endpoint did not return JSON", "Discovery
// response exceeded the 16 MiB safety limit", or the transport's failure.
Result<JsonFetch> discovery_fetch(http::ClientOptions options = {});

namespace detail {
inline constexpr std::string_view kHttps = "https://";
inline constexpr std::string_view kBoardsPath = "/v1/boards";
inline constexpr std::string_view kPostingsPath = "/v0/postings";
}  // namespace detail
inline constexpr std::string_view kGreenhouseApiRoot =
    join_v<detail::kHttps, hosts::kGreenhouseApi, detail::kBoardsPath>;
inline constexpr std::string_view kLeverApiRoot = join_v<detail::kHttps, hosts::kLeverApi, detail::kPostingsPath>;

inline constexpr std::size_t kDiscoveredJobLimit = 500;
inline constexpr std::size_t kDescriptionLimit = 8000;  // characters

// A board's jobs: the token is checked before anything is fetched; jobs
// lacking an id, URL or title are passed over; at most 500. An empty company
// takes the token's place.
Result<std::vector<DiscoveredJob>> discover_greenhouse(
    std::string_view board_token, std::string_view company, const JsonFetch& fetch,
    std::string_view root = kGreenhouseApiRoot
);

// A site's postings, in pages of 100 at offsets up to 400, until a page is
// short; at most 500.
Result<std::vector<DiscoveredJob>> discover_lever(
    std::string_view site, std::string_view company, const JsonFetch& fetch, std::string_view root = kLeverApiRoot
);

}  // namespace tovrin::sidecar::application_engine
