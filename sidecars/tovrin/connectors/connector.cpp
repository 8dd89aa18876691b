#include "sidecars/tovrin/connectors/connector.h"

#include "common/cli_locate.h"
#include "common/text.h"
#include "sidecars/tovrin/connectors/limits.h"

namespace tovrin::sidecar::connectors {

std::string ReasonerRequest::user_text() const {
  std::string out;
  auto section = [&out](std::string_view heading, std::string_view body) {
    if (!out.empty()) out.append("\n\n");
    out.append(heading).append("\n").append(body);
  };
  if (!candidate_context.empty()) section("Candidate context:", candidate_context);
  if (!recent_context.empty()) section("Recent conversation:", recent_context);
  section("Interviewer question:", question);
  return out;
}

std::string ReasonerRequest::prompt() const { return std::string(SYSTEM_PROMPT) + "\n\n" + user_text(); }

Result<std::string> Connector::answer_streaming(const ReasonerRequest& request, const AnswerProgress& progress) {
  if (progress.keep_going && !progress.keep_going()) return fail(std::string(kAnswerStopped));
  std::string whole = TRY(answer(request));
  if (progress.keep_going && !progress.keep_going()) return fail(std::string(kAnswerStopped));
  return whole;
}

Result<std::filesystem::path> executable(std::string_view name, std::span<const std::string_view> candidates) {
  return require_cli(name, candidates);
}

std::string excerpt(std::string_view outside_text) {
  const std::string valid = text::to_valid_utf8(outside_text);
  return std::string(text::take_code_points(text::trim(valid), kExcerptChars));
}

}  // namespace tovrin::sidecar::connectors
