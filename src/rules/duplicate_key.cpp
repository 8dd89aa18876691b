#include "rules/duplicate_key.h"

#include "common/text.h"
#include "common/url.h"
#include "rules/match_text.h"

namespace tovrin::rules {

std::string requisition_key(std::string_view company, std::string_view external_job_id) {
  std::string c = normalize_match_text(company);
  std::string j = normalize_match_text(external_job_id);
  if (c.empty() || j.empty()) return {};
  return c + "|job:" + j;
}

std::string application_duplicate_key(
    std::string_view company, std::string_view role, std::string_view external_job_id,
    std::string_view authoritative_url
) {
  // A job id whose requisition key cannot be formed (a company written only
  // in a script the normal form drops, "株式会社") identifies nothing: the
  // target is keyed as one without a job id is.
  if (!text::is_blank(external_job_id)) {
    if (std::string key = requisition_key(company, external_job_id); !key.empty()) return key;
  }
  if (std::string u = canonical_url_key(authoritative_url); !u.empty()) return "url:" + u;
  std::string c = normalize_match_text(company);
  std::string r = normalize_match_text(role);
  if (c.empty() || r.empty()) return {};
  return c + "|role:" + r;
}

}  // namespace tovrin::rules
