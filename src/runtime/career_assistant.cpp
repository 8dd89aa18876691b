#include "runtime/career_assistant.h"

#include <algorithm>
#include <array>

#include "common/codex_home.h"
#include "common/http/client.h"
#include "common/http/status.h"
#include "common/json/reader.h"
#include "common/text.h"
#include "common/think_block.h"
#include "records/record_kinds.h"
#include "repository/connector_secrets.h"
#include "repository/interviews.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"
#include "runtime/api_endpoint.h"
#include "runtime/local_client.h"

namespace tovrin::runtime {

// Fifty-three lines, each ending with a line feed; line 21 holds an en dash.
const std::string_view kAssistantProductGuide = R"GUIDE(# Tovrin assistant product guide

You are the user's private career-workspace assistant inside Tovrin. Use only the
career summary supplied with each request. Never claim that an application was
submitted, viewed, rejected, interviewed or offered unless the summary says so.
Never invent a company, role, date, metric or connector state.

Tovrin contains five main areas:

- Career: overview, daily Google/LinkedIn sync and filtered reports.
- Applications: confirmed records and Pending sync review. Pending records need
  human completion or confirmation. Sync updates but never deletes local history.
- Readiness: assessments and preparation records.
- Interviews: schedule, live room, device runtime and permission-gated Private
  View.
- Zuze Ruv: report-driven next actions, 30-day skill plans, weekly checkpoints
  and mock-interview drafts.

Sync requires an enabled Google or LinkedIn application-data connector, an
enabled Codex/Claude/OpenAI-compatible AI connector, a signed-in loopback Chrome
session, and a 1–30 day lookback. Automatic sync runs while Tovrin is open and
catches up after launch if the day's scheduled time has passed. Removing an
email or LinkedIn source item does not delete its Tovrin record; it only prevents
future source-grounded updates.

When asked what to do next, prioritize: urgent interview/assessment deadlines,
pending sync review, follow-ups, low progression by role/source, preparation
gaps, then additional qualified applications. Explain ratios using their exact
denominators. Treat completed interview count as activity, not proof of pass or
failure unless an outcome is recorded.

Return JSON only:

```json
{
  "answer": "Short, direct, evidence-based response.",
  "actions": [
    {"type": "open", "target": "reports", "label": "Open reports"}
  ]
}
```

Allowed actions are optional and limited to:

- `open`: targets `career`, `reports`, `apply`, `assess`, `interview`, `view`,
  `connectors`.
- `sync`: target `career`, label such as `Review and run sync`.

Do not request or perform external submissions, send messages, archive data or
change statuses. A user must confirm all actions in the interface.


Current encrypted career summary (no source code):
)GUIDE";

namespace {

constexpr std::string_view kStoppedSafely = " seconds and was stopped safely";
constexpr std::string_view kCodexOwnSignIn =
    ". The assistant's Codex run uses the client's own sign-in and ignores config.toml.";
constexpr std::string_view kAssistantClaudeModel = "claude-haiku-4-5";
constexpr std::string_view kAssistantClaudeSettings =
    R"({"alwaysThinkingEnabled":false,"claudeMdExcludes":["**/CLAUDE.md","**/CLAUDE.local.md","**/.claude/rules/**"]})";
constexpr std::array<std::string_view, 7> kOpenTargets = {"career",    "reports", "apply",     "assess",
                                                          "interview", "view",    "connectors"};

json::Value metadata_member(const json::Value& metadata, const char* key) {
  if (!metadata.is_object()) return nullptr;
  auto found = metadata.find(key);
  return found == metadata.end() ? json::Value(nullptr) : *found;
}

std::vector<CareerSummaryRecord> summary_records(std::span<const records::WorkspaceRecord> records) {
  std::vector<CareerSummaryRecord> items;
  items.reserve(std::min(records.size(), kSummaryRecordsPerKind));
  for (const records::WorkspaceRecord& record : records.first(std::min(records.size(), kSummaryRecordsPerKind))) {
    items.push_back(
        {.confidence = metadata_member(record.metadata, "confidence"),
         .created_at = record.created_at,
         .due_at = record.due_at,
         .review_state = metadata_member(record.metadata, "reviewState"),
         .role_or_detail = record.subtitle,
         .source = metadata_member(record.metadata, "syncSource"),
         .status = record.status,
         .title = record.title,
         .updated_at = record.updated_at}
    );
  }
  return items;
}

// The client's arguments: the fixed ones, then "--model" and the trimmed
// model when it is not blank, then the closing ones.
std::vector<std::string> client_arguments(
    std::vector<std::string> head, const std::optional<std::string>& model, std::vector<std::string> tail
) {
  if (model && !text::is_blank(*model)) {
    head.emplace_back("--model");
    head.push_back(text::trim_copy(*model));
  }
  head.insert(head.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
  return head;
}

// What a failed client said: Codex puts its failure in an "ERROR:" line
// (a refused request) or an "Error:" line (no sign-in, then a backtrace)
// after a fixed notice and banner, so the last such line; Claude writes a
// refused request on standard output and nothing on standard error, so
// that; else standard error as it is.
std::string client_failure(const WorkerOutput& run) {
  const std::string errors = client_text(run.stderr_bytes);
  std::string_view said;
  for (std::size_t start = 0; start < errors.size();) {
    const std::size_t end = std::min(errors.find('\n', start), errors.size());
    const std::string_view line = text::trim(std::string_view(errors).substr(start, end - start));
    if (line.starts_with("ERROR:") || line.starts_with("Error:")) said = line;
    start = end + 1;
  }
  if (!said.empty()) return std::string(said);
  if (errors.empty()) return client_text(run.stdout_bytes);
  return errors;
}

Result<std::string> client_reply(
    std::string_view name, std::string_view failed_prefix, std::vector<std::string> args, std::string_view label,
    std::string_view prompt, unsigned timeout_seconds, std::vector<std::pair<std::string, std::string>> environment = {}
) {
  const WorkerOutput run =
      TRY(run_local_client(name, std::move(args), timeout_seconds, label, prompt, std::move(environment)));
  if (!run.status.success()) {
    const std::string excerpt = client_failure(run);
    return fail(std::string(failed_prefix) + std::string(text::take_code_points(excerpt, kFailureExcerptCharacters)));
  }
  return text::to_valid_utf8(run.stdout_bytes);
}

AssistantConnector assistant_connector(const records::WorkspaceRecord& record) {
  return {
      .id = record.id,
      .type = json::string_or_empty(record.metadata, "connectorType"),
      // A model that is no text is no model; an empty text is one.
      .model = metadata_member(record.metadata, "model").is_string()
                   ? std::optional(json::string_or_empty(record.metadata, "model"))
                   : std::nullopt,
      .reference = record.reference};
}

}  // namespace

const json::StructSpec<CareerSummaryRecord>& json_struct(json::Tag<CareerSummaryRecord>) {
  static const json::StructSpec<CareerSummaryRecord> spec(
      "CareerSummaryRecord",
      {
          json::field<&CareerSummaryRecord::confidence>("confidence"),
          json::field<&CareerSummaryRecord::created_at>("createdAt"),
          json::field<&CareerSummaryRecord::due_at>("dueAt"),
          json::field<&CareerSummaryRecord::review_state>("reviewState"),
          json::field<&CareerSummaryRecord::role_or_detail>("roleOrDetail"),
          json::field<&CareerSummaryRecord::source>("source"),
          json::field<&CareerSummaryRecord::status>("status"),
          json::field<&CareerSummaryRecord::title>("title"),
          json::field<&CareerSummaryRecord::updated_at>("updatedAt"),
      }
  );
  return spec;
}

const json::StructSpec<CareerSummaryInterview>& json_struct(json::Tag<CareerSummaryInterview>) {
  static const json::StructSpec<CareerSummaryInterview> spec(
      "CareerSummaryInterview",
      {
          json::field<&CareerSummaryInterview::company>("company"),
          json::field<&CareerSummaryInterview::role>("role"),
          json::field<&CareerSummaryInterview::stage>("stage"),
          json::field<&CareerSummaryInterview::starts_at>("startsAt"),
          json::field<&CareerSummaryInterview::status>("status"),
          json::field<&CareerSummaryInterview::title>("title"),
      }
  );
  return spec;
}

const json::StructSpec<CareerSummary>& json_struct(json::Tag<CareerSummary>) {
  static const json::StructSpec<CareerSummary> spec(
      "CareerSummary",
      {
          json::field<&CareerSummary::applications>("applications"),
          json::field<&CareerSummary::assessments>("assessments"),
          json::field<&CareerSummary::goals>("goals"),
          json::field<&CareerSummary::interviews>("interviews"),
      }
  );
  return spec;
}

const json::StructSpec<AssistantAction>& json_struct(json::Tag<AssistantAction>) {
  static const json::StructSpec<AssistantAction> spec(
      "AssistantAction",
      {
          json::field<&AssistantAction::type>("type"),
          json::field<&AssistantAction::target>("target"),
          json::field<&AssistantAction::label>("label"),
      }
  );
  return spec;
}

const json::StructSpec<AssistantResponse>& json_struct(json::Tag<AssistantResponse>) {
  static const json::StructSpec<AssistantResponse> spec(
      "AssistantResponse",
      {
          json::field<&AssistantResponse::answer>("answer"),
          json::field<&AssistantResponse::actions>("actions"),
      }
  );
  return spec;
}

const json::StructSpec<ChatMessage>& json_struct(json::Tag<ChatMessage>) {
  static const json::StructSpec<ChatMessage> spec(
      "ChatMessage",
      {
          json::field<&ChatMessage::role>("role"),
          json::field<&ChatMessage::content>("content"),
      }
  );
  return spec;
}

const json::StructSpec<ChatCompletionRequest>& json_struct(json::Tag<ChatCompletionRequest>) {
  static const json::StructSpec<ChatCompletionRequest> spec(
      "ChatCompletionRequest",
      {
          json::field<&ChatCompletionRequest::model>("model"),
          json::field<&ChatCompletionRequest::messages>("messages"),
          json::field<&ChatCompletionRequest::temperature>("temperature"),
          json::field<&ChatCompletionRequest::max_tokens>("max_tokens"),
      }
  );
  return spec;
}

CareerSummary career_summary(
    std::span<const records::WorkspaceRecord> applications, std::span<const records::WorkspaceRecord> assessments,
    std::span<const records::WorkspaceRecord> goals, std::span<const records::Interview> interviews
) {
  CareerSummary summary{summary_records(applications), summary_records(assessments), summary_records(goals), {}};
  summary.interviews.reserve(std::min(interviews.size(), kSummaryInterviews));
  for (const records::Interview& interview : interviews.first(std::min(interviews.size(), kSummaryInterviews))) {
    summary.interviews.push_back(
        {.company = interview.company,
         .role = interview.role,
         .stage = interview.stage,
         .starts_at = interview.starts_at,
         .status = interview.status,
         .title = interview.title}
    );
  }
  return summary;
}

Result<CareerSummary> load_career_summary(repository::Repository& repository) {
  namespace kind = records::record_kind;
  const auto applications = TRY(repository::load_records_by_kind(repository, kind::application));
  const auto assessments = TRY(repository::load_records_by_kind(repository, kind::assessment));
  const auto goals = TRY(repository::load_records_by_kind(repository, kind::goal));
  const auto interviews = TRY(repository::load_interviews(repository));
  return career_summary(applications, assessments, goals, interviews);
}

std::string career_prompt(const CareerSummary& summary, std::string_view question) {
  std::string prompt(kAssistantProductGuide);
  json::Writer writer(prompt);
  json::write(writer, summary);
  prompt += "\n\nUser question:\n";
  prompt += text::trim(question);
  return prompt;
}

bool is_allowed_assistant_action(const AssistantAction& action) {
  if (text::is_blank(action.label)) return false;
  if (action.type == "open") return std::ranges::find(kOpenTargets, action.target) != kOpenTargets.end();
  return action.type == "sync" && action.target == "career";
}

Result<AssistantResponse> parse_assistant_response(std::string_view whole_reply) {
  const std::string_view reply = text::without_leading_think(whole_reply);
  const std::size_t open = reply.find('{');
  const std::size_t close = reply.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return fail("AI response did not contain JSON");
  Result<AssistantResponse> decoded = json::decode_text<AssistantResponse>(reply.substr(open, close - open + 1));
  if (!decoded) return fail("AI response was not valid assistant JSON: " + decoded.error());

  AssistantResponse response;
  response.answer = std::string(text::take_code_points(text::trim(decoded->answer), kMaxAnswerCharacters));
  if (response.answer.empty()) return fail("AI assistant returned an empty answer");
  for (AssistantAction& action : decoded->actions) {
    if (response.actions.size() == kMaxAssistantActions) break;
    if (is_allowed_assistant_action(action)) response.actions.push_back(std::move(action));
  }
  return response;
}

Result<std::string> codex_assistant_run(
    const std::optional<std::string>& model, std::string_view prompt, unsigned timeout_seconds
) {
  // Not the user's AGENTS.md either: the assistant answers in JSON.
  const CodexHomeView home = CodexHomeView::of_user_home();
  std::vector<std::pair<std::string, std::string>> environment;
  if (home.path()) environment.emplace_back("CODEX_HOME", home.path()->string());
  auto reply = client_reply(
      "codex", "Codex assistant failed: ",
      client_arguments(
          {"exec", "--ephemeral", "--skip-git-repo-check", "--ignore-user-config", "--ignore-rules"}, model, {"-"}
      ),
      "Codex career assistant", prompt, timeout_seconds, std::move(environment)
  );
  // A run that waits its whole limit is most often a client that reaches
  // no service without the user's config.toml: say where it looks.
  if (!reply && reply.error().ends_with(kStoppedSafely)) return fail(reply.error() + std::string(kCodexOwnSignIn));
  return reply;
}

Result<std::string> claude_assistant_run(
    const std::optional<std::string>& model, std::string_view prompt, unsigned timeout_seconds
) {
  // No CLAUDE.md of the user's, the least thinking, haiku unless the
  // connector names a model, and a refused request said at once.
  const std::optional<std::string> chosen =
      model && !text::is_blank(*model) ? model : std::optional<std::string>(std::string(kAssistantClaudeModel));
  return client_reply(
      "claude", "Claude assistant failed: ",
      client_arguments(
          {"--print", "--no-session-persistence", "--tools", "", "--settings", std::string(kAssistantClaudeSettings),
           "--effort", "low"},
          chosen, {}
      ),
      "Claude career assistant", prompt, timeout_seconds, {{"CLAUDE_CODE_MAX_RETRIES", "0"}}
  );
}

ChatCompletionRequest chat_completion_request(const AssistantConnector& connector, std::string_view prompt) {
  std::string model = connector.model.value_or(connector.type == "gemini" ? "gemini-2.5-flash" : "gpt-4.1-mini");
  return {.model = std::move(model), .messages = {{"user", std::string(prompt)}}};
}

Result<std::string> chat_completion_run(
    repository::SecretStore& secrets, const managed::ServiceAccess& access, const AssistantConnector& connector,
    std::string_view prompt
) {
  const std::optional<std::string> key = TRY(repository::read_connector_secret(secrets, connector.id));
  if (!key) return fail("AI connector has no credential in the secure store");
  http::Request request;
  request.method = "POST";
  request.url = TRY(api_endpoint_url(connector.reference, "/chat/completions"));
  const http::Client client = TRY(http::Client::create(access.client));
  request.headers.push_back({"content-type", "application/json"});
  request.bearer_token = *key;
  request.body = json::to_text(chat_completion_request(connector, prompt));
  request.limits = access.limits(std::chrono::seconds(kAssistantEngineSeconds));

  const auto answer = client.send(request);
  if (!answer) {
    // A body that could not be read is the answer's fault, not the endpoint's.
    if (answer.error().kind == http::FailureKind::reading) return fail(answer.error().message);
    return fail("AI endpoint unavailable: " + answer.error().message);
  }
  if (answer->status < 200 || answer->status > 299)
    return fail("AI endpoint returned HTTP " + http::status_text(answer->status));
  Result<json::Value> body = json::parse(answer->body);
  if (!body) return fail("the answer body is not JSON: " + body.error());
  static const json::Value::json_pointer kContent("/choices/0/message/content");
  if (!body->contains(kContent) || !(*body)[kContent].is_string()) return fail("AI endpoint returned no message");
  return (*body)[kContent].get<std::string>();
}

Result<AssistantResponse> ask_career_ai(
    const AssistantHost& host, std::string_view connector_id, std::string_view question
) {
  if (text::is_blank(question) || question.size() > kMaxQuestionBytes)
    return fail("Question must contain 1–" + std::to_string(kMaxQuestionBytes) + " characters");
  auto connectors = TRY(repository::load_records_by_kind(host.repository, records::record_kind::connector));
  const std::optional<records::WorkspaceRecord> record =
      repository::find_enabled_record(std::move(connectors), connector_id);
  if (!record) return fail("Choose an enabled AI connector");
  const AssistantConnector connector = assistant_connector(*record);

  const CareerSummary summary = TRY(load_career_summary(host.repository));
  const std::string prompt = career_prompt(summary, question);

  std::string reply;
  if (connector.type == "codex") {
    reply = TRY(codex_assistant_run(connector.model, prompt, host.engine_seconds));
  } else if (connector.type == "claude") {
    reply = TRY(claude_assistant_run(connector.model, prompt, host.engine_seconds));
  } else if (connector.type == "openai" || connector.type == "gemini") {
    reply = TRY(chat_completion_run(host.repository.secrets(), host.access, connector, prompt));
  } else {
    return fail("The selected connector is not an AI provider");
  }
  return parse_assistant_response(reply);
}

}  // namespace tovrin::runtime
