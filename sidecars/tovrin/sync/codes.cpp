#include "sidecars/tovrin/sync/codes.h"

#include "common/form_query.h"
#include "common/text.h"
#include "sidecars/tovrin/application_engine/hosts.h"
#include "sidecars/tovrin/sync/pattern.h"

namespace tovrin::sidecar::sync {
namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<std::string> last_application_code(std::string_view text) {
  static const Pattern pattern(APPLICATION_CODE_PATTERN, true);
  return pattern.last_match(text, 1);
}

bool mentions_security_code(std::string_view text) {
  static const Pattern pattern(R"((?:security|verification)\s+code)", true);
  return pattern.search(text);
}

Result<std::string> approved_code_search(
    std::string_view company, std::string_view primary_email, std::string_view policy
) {
  std::string employer = text::trim_copy(text::collapse_white_space(company));
  if (policy != kApprovedCodePolicy) {
    return std::unexpected(std::string("Primary-Gmail application-code retrieval is not approved"));
  }
  const std::size_t length = text::code_point_count(employer);
  if (length < 1 || length > 160) {
    return std::unexpected(std::string("A valid employer name is required for code retrieval"));
  }
  static const Pattern address(R"([^@\s]+@[^@\s]+\.[^@\s]+)");
  const bool valid = address.full_match(text::trim(primary_email), 0).has_value();
  if (!valid) return std::unexpected(std::string("A valid approved primary Gmail address is required"));
  return employer;
}

Result<std::string> given_application_code(std::string_view code) {
  const std::string_view trimmed = text::trim(code);
  bool valid = trimmed.size() >= 6 && trimmed.size() <= 10;
  for (char c : trimmed) valid = valid && is_ascii_alnum(c);
  if (!valid) return std::unexpected(std::string("Application security code must be 6-10 letters or digits"));
  return std::string(trimmed);
}

std::string code_mail_query(std::string_view company) {
  return "newer_than:1d {subject:\"security code\" subject:\"verification code\" \"security code\" "
         "\"verification code\"} \"" +
         std::string(company) + "\" -category:promotions";
}

std::string sync_mail_query(int days) {
  return "newer_than:" + std::to_string(days) +
         "d {subject:application subject:interview subject:assessment subject:\"coding test\" "
         "\"thank you for applying\" \"application received\" \"not moving forward\"} -category:promotions";
}

std::string mail_search_url(std::string_view query) {
  return "https://" + std::string(application_engine::hosts::kWebMail) + "/mail/u/0/#search/" +
         percent_encode_component(query);
}

}  // namespace tovrin::sidecar::sync
