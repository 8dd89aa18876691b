#pragma once
// Link rules of the application engine: which applicant-tracking service a
// job address belongs to, the LinkedIn job a link names, and the one address
// an application is loaded from. They never fail: a text that is no URL of a
// known shape gives an empty or generic answer.

#include <string>
#include <string_view>

namespace tovrin::sidecar::application_engine {

// A host name (lower case) of LinkedIn: its domain or one of its subdomains.
bool is_linkedin_host(std::string_view host);

// "greenhouse", "lever", "linkedin" or "generic_hosted", from the URL's host
// and port, case-folded, by plain text endings.
std::string detect_provider(std::string_view url);

// The numeric LinkedIn job id a LinkedIn URL names: its "/jobs/view/{digits}"
// path, else the first all-digit "currentJobId", then "jobPostingId". Empty
// for any other URL.
std::string linkedin_job_id(std::string_view url);

// A LinkedIn job's own page for a URL with a LinkedIn job id; otherwise the
// URL's scheme, "://", host and port (lower case) and path without final
// "/" characters, query and fragment dropped. Empty for a text that is no
// URL with a host.
std::string canonical_application_url(std::string_view url);

}  // namespace tovrin::sidecar::application_engine
