// What the controller knows of particular sites: signed-in sessions and the
// Greenhouse page that shows a job's form on its own.
#include "sidecars/tovrin/application_engine/hosts.h"
#include "sidecars/tovrin/application_engine/links.h"
#include "common/text.h"
#include "common/url.h"
#include "sidecars/tovrin/controller/controller.h"

namespace tovrin::control {
namespace {

namespace hosts = sidecar::application_engine::hosts;

}  // namespace

bool provider_session_ready(std::string_view source, std::string_view url) {
  auto parsed = parse_url(text::trim(url));
  if (!parsed) return false;
  const std::string host = text::ascii_lower(parsed->hostname());
  if (source == "google") return host == hosts::kWebMail;
  if (source == "linkedin") {
    const std::string path = text::to_lower(parsed->pathname());
    return sidecar::application_engine::is_linkedin_host(host) && !path.starts_with("/login") &&
           !path.starts_with("/checkpoint");
  }
  return false;
}

std::optional<std::string> greenhouse_embed_url(std::string_view url) {
  auto parsed = parse_url(text::trim(url));
  if (!parsed) return std::nullopt;
  const std::string host = text::ascii_lower(parsed->hostname());
  if (host != hosts::kGreenhouseBoards && host != hosts::kGreenhouseJobBoards) return std::nullopt;
  // "/{board}/jobs/{id}" with an optional final "/".
  const std::string path_text = parsed->pathname();
  std::string_view rest = path_text;
  if (!rest.starts_with('/')) return std::nullopt;
  rest.remove_prefix(1);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  const auto first = rest.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view board = rest.substr(0, first);
  rest.remove_prefix(first + 1);
  if (!rest.starts_with("jobs/")) return std::nullopt;
  rest.remove_prefix(5);
  const std::string_view job = rest;
  if (!sidecar::application_engine::is_job_board_account(board) ||
      !sidecar::application_engine::is_job_board_account(job))
    return std::nullopt;
  // Tokens hold nothing that percent-encoding would change.
  return "https://" + std::string(hosts::kGreenhouseJobBoards) + "/embed/job_app?for=" + std::string(board) +
         "&token=" + std::string(job);
}

}  // namespace tovrin::control
