#pragma once
// Link rules of the application engine: which applicant-tracking service a
// job address belongs to, the LinkedIn job a link names, and the one address
// an application is loaded from. They never fail: a text that is no URL of a
// known shape gives an empty or generic answer.

#include <string>
#include <string_view>
#include <vector>

namespace tovrin::sidecar::application_engine {

// A Greenhouse board token or Lever site name: 1 to 128 letters, digits,
// "_" and "-" (so it never changes a path it is put into).
bool is_job_board_account(std::string_view text);

// A host name (lower case) of LinkedIn: its domain or one of its subdomains.
bool is_linkedin_host(std::string_view host);

// "greenhouse", "lever", "linkedin" or "generic_hosted", from the URL's host
// and port, case-folded, by plain text endings.
std::string detect_provider(std::string_view url);

// The numeric LinkedIn job id a LinkedIn URL names: the path segment after
// "/jobs/view/" when it is all digits or a slug ending in "-" and digits
// (".../jobs/view/engineer-at-acme-4464770430"), else the first all-digit
// "currentJobId", then "jobPostingId". Empty for any other URL.
std::string linkedin_job_id(std::string_view url);

// A LinkedIn job's own page for a URL with a LinkedIn job id; otherwise the
// URL's scheme, "://", host and port (lower case) and path without final
// "/" characters, query and fragment dropped. Empty for a text that is no
// URL with a host.
std::string canonical_application_url(std::string_view url);

// The employer's own application address behind a LinkedIn link: the "url"
// parameter of LinkedIn's "/safety/go" redirect, else the link itself; empty
// unless it is an HTTPS URL with a host, so a clear-text page is never where
// the profile goes.
std::string resolve_linkedin_external_apply_url(std::string_view url);

// Whether a LinkedIn job page's text says the listing takes no more
// applications.
bool linkedin_application_unavailable(std::string_view page_text);

// A link or button of a LinkedIn job page.
struct LinkRecord {
  std::string href;
  std::string text;
  // The job of the listing the link sits in (a search page shows several).
  std::string context_job_id;
};

struct LinkedInApplication {
  std::string mode;       // "linkedin_easy_apply", "external_ats" or "unavailable"
  std::string apply_url;  // empty for "unavailable"
};

// How one applies from a job page: its Easy Apply link if any, else the last
// external "Apply" link, else nothing. With a target job id, links that
// belong to another job are passed over.
LinkedInApplication classify_linkedin_apply_links(
    const std::vector<LinkRecord>& links, std::string_view target_job_id = {}
);

}  // namespace tovrin::sidecar::application_engine
