#pragma once
// The application duplicate key: the one identity under which the pipeline's
// de-duplication, the frozen import and the page decide that two job targets
// are the same opening. The page builds byte-identical keys; the shared
// vectors in tests/vectors/duplicate-keys.json hold both to that.

#include <string>
#include <string_view>

namespace tovrin::rules {

// The key of one employer requisition, "{company}|job:{externalJobId}" in the
// form of normalize_match_text, or "" when either part normalises to nothing.
std::string requisition_key(std::string_view company, std::string_view external_job_id);

// First form that applies:
//   "{company}|job:{externalJobId}"  when the trimmed external job id is not
//                                    empty and both parts normalise to text;
//   "url:{canonical_url_key(url)}"   when the URL has a canonical form;
//   "{company}|role:{role}"          otherwise;
// company, job id and role in the form of normalize_match_text.
//
// A job id whose key cannot be formed falls through to the URL, as a blank
// one does: two copies of a target from an employer named only in Japanese
// still share their address. Returns "" (no key) when the company|role form
// is reached with an empty normalised company or role: a key like
// "acme|role:" would make unrelated openings collide, so such a target
// suppresses nothing and is never suppressed.
std::string application_duplicate_key(
    std::string_view company, std::string_view role, std::string_view external_job_id,
    std::string_view authoritative_url
);

}  // namespace tovrin::rules
