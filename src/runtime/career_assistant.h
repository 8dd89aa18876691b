#pragma once
// The career assistant: a question about the user's own workspace, answered
// by the AI engine of a chosen connector (the local Codex or Claude client,
// or an OpenAI-compatible chat-completions endpoint) from a compact summary
// of the workspace. The engine's reply is cut down to a short answer and at
// most three in-app actions the page offers for the user to confirm.
// Nothing here changes workspace data.
//
// The prompt, the summary and the reply are never logged; a client run logs
// only the runner's start and finish lines.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/decode.h"
#include "common/result.h"
#include "managed/client.h"
#include "records/types.h"

namespace tovrin::repository {
class Repository;
class SecretStore;
}  // namespace tovrin::repository

namespace tovrin::runtime {

// A question as received, in UTF-8 bytes (its message says "characters", the
// word a user reads): a question, not a document to paste in.
inline constexpr std::size_t kMaxQuestionBytes = 2'000;
// The workspace summary sent with each question: enough recent records of
// each kind to answer from, few enough to stay within an engine's context.
inline constexpr std::size_t kSummaryRecordsPerKind = 250;
inline constexpr std::size_t kSummaryInterviews = 100;
// An answer is shown in a panel, not a page: longer text is cut.
inline constexpr std::size_t kMaxAnswerCharacters = 4'000;
// The buttons under an answer: more would bury the answer itself.
inline constexpr std::size_t kMaxAssistantActions = 3;
// What of an engine's failure output a message quotes: enough to read the
// cause, not the engine's whole log.
inline constexpr std::size_t kFailureExcerptCharacters = 500;
// An engine run once per question; a question waits no longer for it.
inline constexpr unsigned kAssistantEngineSeconds = 60;

// What the engine is told before the workspace summary: 53 lines, the last
// one introducing the summary.
extern const std::string_view kAssistantProductGuide;

// One record of the summary. Members in ascending key order, as every
// object of the summary is written.
struct CareerSummaryRecord {
  json::Value confidence;             // the metadata's, null when absent
  std::string created_at;             // createdAt
  std::optional<std::string> due_at;  // dueAt
  json::Value review_state;           // reviewState, the metadata's
  std::string role_or_detail;         // roleOrDetail, the record's subtitle
  json::Value source;                 // the metadata's syncSource
  std::string status;
  std::string title;
  std::string updated_at;  // updatedAt
};

struct CareerSummaryInterview {
  std::string company;
  std::string role;
  std::string stage;
  std::string starts_at;  // startsAt
  std::string status;
  std::string title;
};

struct CareerSummary {
  std::vector<CareerSummaryRecord> applications;
  std::vector<CareerSummaryRecord> assessments;
  std::vector<CareerSummaryRecord> goals;
  std::vector<CareerSummaryInterview> interviews;
};
const json::StructSpec<CareerSummaryRecord>& json_struct(json::Tag<CareerSummaryRecord>);
const json::StructSpec<CareerSummaryInterview>& json_struct(json::Tag<CareerSummaryInterview>);
const json::StructSpec<CareerSummary>& json_struct(json::Tag<CareerSummary>);

// The first 250 records of each list and the first 100 interviews, in the
// order given (the repository's).
CareerSummary career_summary(
    std::span<const records::WorkspaceRecord> applications, std::span<const records::WorkspaceRecord> assessments,
    std::span<const records::WorkspaceRecord> goals, std::span<const records::Interview> interviews
);

// The repository's lists, each read under the operation lock for its own
// duration only.
Result<CareerSummary> load_career_summary(repository::Repository& repository);

// The guide, the summary as compact JSON, "\n\nUser question:\n" and the
// question trimmed.
std::string career_prompt(const CareerSummary& summary, std::string_view question);

struct AssistantAction {
  std::string type;
  std::string target;
  std::string label;
};

// The shape the engine must reply with and the command's answer.
struct AssistantResponse {
  std::string answer;
  std::vector<AssistantAction> actions;
};
const json::StructSpec<AssistantAction>& json_struct(json::Tag<AssistantAction>);
const json::StructSpec<AssistantResponse>& json_struct(json::Tag<AssistantResponse>);

// "open" to one of the page's areas, or "sync" of the career view, with a
// label that is not blank.
bool is_allowed_assistant_action(const AssistantAction& action);

// The object from the reply's first "{" to its last "}" (after a reasoning
// model's opening "<think>" block, which may hold braces), decoded strictly
// (a repeated member fails), its answer trimmed and cut to 4,000 characters,
// its allowed actions kept up to three.
Result<AssistantResponse> parse_assistant_response(std::string_view reply);

// The local clients, prompt on standard input, reply on standard output. A
// blank model is no model; a model is passed trimmed.
Result<std::string> codex_assistant_run(
    const std::optional<std::string>& model, std::string_view prompt, unsigned timeout_seconds = kAssistantEngineSeconds
);
Result<std::string> claude_assistant_run(
    const std::optional<std::string>& model, std::string_view prompt, unsigned timeout_seconds = kAssistantEngineSeconds
);

struct ChatMessage {
  std::string role;
  std::string content;
};

// The body POSTed to "{reference}/chat/completions".
struct ChatCompletionRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  double temperature = 0.2;
  std::uint32_t max_tokens = 900;
};
const json::StructSpec<ChatMessage>& json_struct(json::Tag<ChatMessage>);
const json::StructSpec<ChatCompletionRequest>& json_struct(json::Tag<ChatCompletionRequest>);

// The chosen connector as the engines read it.
struct AssistantConnector {
  std::string id;
  std::string type;                  // the metadata's connectorType, "" when not text
  std::optional<std::string> model;  // the metadata's model when text
  std::string reference;             // an API endpoint's base URL
};

// The connector's model, or the default of its type ("gpt-4.1-mini",
// "gemini-2.5-flash").
ChatCompletionRequest chat_completion_request(const AssistantConnector& connector, std::string_view prompt);

// The endpoint's reply text: the key from the secure store, the address
// checked before anything is sent.
Result<std::string> chat_completion_run(
    repository::SecretStore& secrets, const managed::ServiceAccess& access, const AssistantConnector& connector,
    std::string_view prompt
);

struct AssistantHost {
  repository::Repository& repository;
  managed::ServiceAccess access = {};  // tests trust a private authority
  unsigned engine_seconds = kAssistantEngineSeconds;
};

Result<AssistantResponse> ask_career_ai(
    const AssistantHost& host, std::string_view connector_id, std::string_view question
);

}  // namespace tovrin::runtime
