/*
 * Drives one long-lived Codex app server process through JSON-RPC messages sent as lines over its
 * pipes. Public calls take the mutex first, make sure a server runs, open a thread when the
 * current one no longer fits, and then run a turn. Messages come in through next_message, which
 * request uses to find a reply and run_turn uses to gather the answer. Server, held in server_,
 * keeps the process, its channel and the thread's state. A timeout, a stop by the caller or a
 * broken channel resets server_ to null, so code that sees a failure must not touch server_
 * without testing it.
 */
#include "sidecars/tovrin/connectors/codex.h"

#include <algorithm>

#include "common/bounded_worker.h"
#include "common/cli_locate.h"
#include "common/codex_home.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "common/text.h"
#include "sidecars/tovrin/connectors/limits.h"

namespace tovrin::sidecar::connectors {
namespace {

using namespace std::chrono_literals;
using Clock = LineChannel::Clock;
using json::Value;

constexpr std::string_view kStopped = "Codex app server stopped unexpectedly";
constexpr std::string_view kNoInput = "Codex app server input is unavailable";
constexpr std::string_view kNoOutput = "Codex app server output is unavailable";
constexpr std::string_view kTurnFailed = "Codex turn did not complete: ";
constexpr std::string_view kEmptyAnswer = "Codex returned an empty answer";
// The reply is not compared with READY: any answer that is not blank after trimming lets the start
// succeed.
constexpr std::string_view kWarmUpPrompt = "Reply exactly READY.";
constexpr auto kCloseGrace = 3s;
// Longest wait between two questions to keep_going, both while waiting for the mutex and while
// reading the server's output.
constexpr auto kStopCheck = 250ms;
// An interrupted turn is told complete at once; a server that does not say
// so in this time is closed.
constexpr auto kInterruptWait = 3s;

// No tools and no project documents for the product's threads: the client's
// features that add tools, and the project-document budget.
const Value& isolating_config() {
  // Built once, at the first call, and handed out by reference; open_thread copies it into each
  // thread/start request.
  static const Value config = {
      {"project_doc_max_bytes", 0},
      {"web_search", "disabled"},
      {"features",
       {{"shell_tool", false},
        {"unified_exec", false},
        {"multi_agent", false},
        {"goals", false},
        {"view_image", false},
        {"apps", false},
        {"plugins", false},
        {"image_generation", false},
        {"computer_use", false},
        {"browser_use", false},
        {"tool_suggest", false},
        {"sleep_tool", false},
        {"hooks", false}}}};
  return config;
}

// Null and non-string values both give an empty string, so a caller can pass the result of
// member() straight in.
std::string string_of(const Value* value) {
  return value && value->is_string() ? value->get_ref<const std::string&>() : std::string();
}

// Whole seconds are written as seconds, anything else in milliseconds: 60000 ms gives "60
// seconds", 1500 ms gives "1500 ms".
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " seconds";
  return std::to_string(limit.count()) + " ms";
}

// The text of a JSON value quoted in a message: a string as it is, anything
// else as JSON.
std::string quoted(const Value& value) {
  if (value.is_string()) return excerpt(value.get_ref<const std::string&>());
  return excerpt(json::to_json(value));
}

// The pointer returned points into `object` and is good only while that value lives unchanged. A
// value that is not an object gives null instead of an error, so lookups in messages of an
// unexpected shape simply find nothing.
const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

// The `id` of result[key] (the thread or the turn), when there is one.
std::optional<Value> id_of(const Value& result, std::string_view key) {
  const Value* holder = member(result, key);
  const Value* id = holder ? member(*holder, "id") : nullptr;
  if (!id || id->is_null()) return std::nullopt;
  return *id;
}

// Falls back to /tmp when the system names no usable directory. Trailing slashes are cut, so
// "/tmp/" becomes "/tmp", while a bare "/" is kept.
std::string temporary_directory() {
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  if (ec) dir = "/tmp";
  while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
  return dir;
}

}  // namespace

// State that lives and dies with one server process. A restart builds a new one, so request ids,
// thread id and byte count start afresh. Members are destroyed in reverse order of declaration:
// the channel first, then the child, and the home last.
struct CodexAppServerConnector::Server {
  Server(CodexHomeView view, proc::Child running, LineChannel lines)
      : home(std::move(view)), child(std::move(running)), channel(std::move(lines)) {}

  CodexHomeView home;  // outlives the server, which reads it
  proc::Child child;
  LineChannel channel;
  // Raised before use, so the first request to a server has id 1.
  std::int64_t last_id = 0;
  Value thread_id;
  std::string context;           // the candidate context in the thread's instructions
  std::size_t thread_bytes = 0;  // the turns' text the thread carries
};

CodexAppServerConnector::CodexAppServerConnector(
    std::filesystem::path program, std::string model, CodexSettings settings
)
    : program_(std::move(program)), model_(std::move(model)), settings_(settings) {}

// close() takes the mutex, so destruction waits for a call that holds it.
CodexAppServerConnector::~CodexAppServerConnector() { close(); }

Result<std::unique_ptr<CodexAppServerConnector>> CodexAppServerConnector::start(
    std::filesystem::path program, std::string model, CodexSettings settings
) {
  auto engine = create(std::move(program), std::move(model), std::move(settings));
  // On failure the engine is destroyed on the way out, and the caller gets the error alone.
  TRY(engine->warm_up());
  return engine;
}

std::unique_ptr<CodexAppServerConnector> CodexAppServerConnector::create(
    std::filesystem::path program, std::string model, CodexSettings settings
) {
  return std::unique_ptr<CodexAppServerConnector>(
      new CodexAppServerConnector(std::move(program), std::move(model), std::move(settings))
  );
}

// Waits for the mutex without a limit and passes no progress, so a start made from here cannot be
// stopped by a caller; the turn limit still bounds its requests.
Status CodexAppServerConnector::warm_up() {
  std::lock_guard lock(mutex_);
  return ensure_started();
}

// The lock is returned to the caller, which holds it for the whole answer, so turns never overlap
// on the one server. A free mutex is taken without asking keep_going; with no keep_going the wait
// has no limit.
Result<std::unique_lock<std::timed_mutex>> CodexAppServerConnector::lock_for(const AnswerProgress* progress) {
  std::unique_lock lock(mutex_, std::defer_lock);
  const bool stoppable = progress && progress->keep_going;
  // A warm-up in hand holds the server: the answer waits for it no longer
  // than its caller keeps going.
  while (!lock.try_lock_for(kStopCheck))
    if (stoppable && !progress->keep_going()) return fail(std::string(kAnswerStopped));
  return lock;
}

// Waits for a turn in hand to finish, since that turn holds the mutex. The object stays usable:
// the next call starts another server.
void CodexAppServerConnector::close() {
  std::lock_guard lock(mutex_);
  if (!server_) return;
  (void)server_->child.terminate(kCloseGrace);
  server_.reset();
}

// Blocks while a start or a turn holds the mutex, so it is no quick probe during an answer.
std::optional<pid_t> CodexAppServerConnector::server_pid() const {
  std::lock_guard lock(mutex_);
  if (!server_) return std::nullopt;
  return server_->child.pid();
}

Result<std::string> CodexAppServerConnector::answer(const ReasonerRequest& request) {
  return answer_streaming(request, {});
}

// The thread holds the instruction and the candidate context; the turn is
// the rest of the request.
Result<std::string> CodexAppServerConnector::answer_streaming(
    const ReasonerRequest& request, const AnswerProgress& progress
) {
  auto lock = TRY(lock_for(&progress));
  TRY(ensure_started(&progress));
  // The context is cleared in a copy so that user_text() leaves it out of the turn; the original
  // request is still needed for the comparison below.
  ReasonerRequest turn = request;
  turn.candidate_context.clear();
  const std::string text = turn.user_text();
  // The check uses what the thread has carried plus the new text; the answer's size is not yet
  // known. With a budget of 100 bytes and 80 carried, a text of 20 stays in the thread and one of
  // 30 opens a new one. A text larger than the whole budget still runs, in a fresh thread, as the
  // check is not repeated. An image's size is not counted.
  if (server_->context != request.candidate_context || server_->thread_bytes + text.size() > settings_.thread_bytes)
    TRY(open_thread(request.candidate_context, &progress));
  return run_turn(text, request.image_path, &progress);
}

Result<std::string> CodexAppServerConnector::complete(
    std::string_view prompt, const std::optional<std::filesystem::path>& image_path
) {
  auto lock = TRY(lock_for(nullptr));
  TRY(ensure_started());
  // A prompt has no context of its own, so a fresh thread keeps the context of the one it
  // replaces.
  if (server_->thread_bytes + prompt.size() > settings_.thread_bytes) TRY(open_thread(server_->context, nullptr));
  return run_turn(prompt, image_path);
}

// The caller must hold the mutex. On success server_ is set and its thread is open.
Status CodexAppServerConnector::ensure_started(const AnswerProgress* progress) {
  if (server_) return {};
  if (auto started = start_server(progress); !started) {
    // A start can fail with the process still running, for example when the server answers a
    // request with an error. It is ended here, because a server_ that is set is taken as fully
    // started by the next call.
    if (server_) {
      (void)server_->child.terminate(kCloseGrace);
      server_.reset();
    }
    return started;
  }
  return {};
}

// The thread's id, context and byte count change together, and only after the server gave an id,
// so a refused request leaves the old thread in use. `context` may be a reference to
// server_->context: its text is copied before the request, and it is not read again if the request
// fails and server_ is gone.
Status CodexAppServerConnector::open_thread(const std::string& context, const AnswerProgress* progress) {
  std::string developer = "Do not call tools. Return only the answer.";
  if (!context.empty()) developer += "\n\nCandidate context:\n" + context;
  const Value thread = TRY(request(
      "thread/start",
      {{"ephemeral", true},
       {"model", model_},
       {"cwd", temporary_directory()},
       {"approvalPolicy", "never"},
       {"sandbox", "read-only"},
       {"config", isolating_config()},
       {"baseInstructions", settings_.instruction},
       {"developerInstructions", std::move(developer)}},
      Clock::now() + settings_.turn_limit, progress
  ));
  auto thread_id = id_of(thread, "thread");
  if (!thread_id) return fail("Codex app server gave no thread id");
  server_->thread_id = std::move(*thread_id);
  server_->context = context;
  server_->thread_bytes = 0;
  return {};
}

Status CodexAppServerConnector::start_server(const AnswerProgress* progress) {
  proc::Command command;
  command.program = program_;
  command.args = {"app-server", "--stdio"};
  command.stdin_mode = proc::Stdio::pipe;
  command.stdout_mode = proc::Stdio::pipe;
  command.stderr_mode = proc::Stdio::null;
  // Made before the process starts, because its path goes into the child's environment, and then
  // moved into Server to be kept as long as the child.
  CodexHomeView home = CodexHomeView::of_user_home();
  if (home.path()) command.environment.emplace_back("CODEX_HOME", home.path()->string());
  // Below the reaper, the reaper leads a group of its own: a kill of the
  // sidecar's whole group would end it before it ends what the server
  // detached, and it ends the server and all below it when the sidecar ends.
  command.own_process_group = start_below_bounded_worker_reaper(command);
  auto child = proc::spawn(std::move(command));
  if (!child) return fail("Could not start Codex app server: " + child.error());
  // The pipe ends are taken out before the child is moved into Server; from then on the channel
  // owns them.
  auto input = child->take_stdin();
  auto output = child->take_stdout();
  // server_ must be set before the first request, since request, send and next_message all work
  // through it. A failure from here on is cleaned up by ensure_started.
  server_ = std::make_unique<Server>(
      std::move(home), std::move(*child), LineChannel(std::move(input), std::move(output), kMaxAppServerLineBytes)
  );
  server_->channel.end_with_exit_of(server_->child.pidfd());

  // The order is fixed by the protocol: initialize and its reply, then the initialized notice,
  // then the first thread. The notice has no id, so no reply is awaited.
  TRY(request(
      "initialize",
      {{"clientInfo", {{"name", "tovrin-interview"}, {"version", "1.0"}}}, {"capabilities", Value::object()}},
      Clock::now() + settings_.turn_limit, progress
  ));
  TRY(send(
      {{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", Value::object()}}, Clock::now() + settings_.turn_limit
  ));
  TRY(open_thread(settings_.candidate_context, progress));
  // The first real question then finds the client started and signed in.
  TRY(run_turn(kWarmUpPrompt, std::nullopt, progress));
  return {};
}

Result<std::string> CodexAppServerConnector::run_turn(
    std::string_view prompt, const std::optional<std::filesystem::path>& image_path, const AnswerProgress* progress
) {
  // One deadline covers both the turn/start request and the whole answer: if the server takes 10
  // of 60 seconds to accept the turn, 50 are left for the answer.
  const auto deadline = Clock::now() + settings_.turn_limit;
  Value input = Value::array();
  input.push_back({{"type", "text"}, {"text", std::string(prompt)}, {"text_elements", Value::array()}});
  if (image_path)
    input.push_back(
        {{"type", "localImage"}, {"path", std::filesystem::absolute(*image_path).string()}, {"detail", "low"}}
    );
  // Counted before the request is sent, so a turn that fails later still counts against the
  // thread.
  server_->thread_bytes += prompt.size();
  const Value started = TRY(request(
      "turn/start",
      {{"threadId", server_->thread_id},
       {"model", model_},
       {"effort", "low"},
       {"summary", "none"},
       {"approvalPolicy", "never"},
       {"sandboxPolicy", {{"type", "readOnly"}, {"networkAccess", false}}},
       {"input", std::move(input)}},
      deadline, progress
  ));
  const auto turn_id = id_of(started, "turn");
  if (!turn_id) return fail("Codex app server gave no turn id");

  std::string answer;
  for (;;) {
    const Value message = TRY(next_message(deadline, progress));
    const Value* method = member(message, "method");
    if (!method || !method->is_string()) continue;  // a late reply
    static const Value kNoParams = Value::object();
    const Value* params_ptr = member(message, "params");
    const Value& params = params_ptr ? *params_ptr : kNoParams;
    // Notices for another turn, such as one that was interrupted earlier, must not mix into this
    // answer. A notice without a turnId passes on to the checks below.
    if (const Value* other = member(params, "turnId"); other && *other != *turn_id) continue;
    const auto& name = method->get_ref<const std::string&>();
    if (name == "item/agentMessage/delta") {
      if (const Value* delta = member(params, "delta"); delta && delta->is_string()) {
        answer += delta->get_ref<const std::string&>();
        if (answer.size() > kMaxReplyBytes) return fail("Codex answer exceeds 8 MiB");
        // The caller gets the whole answer so far, not the new piece: deltas "Hel" and "lo" report
        // "Hel" and then "Hello". Empty deltas are not reported.
        if (progress && progress->grew && !delta->get_ref<const std::string&>().empty()) progress->grew(answer);
      }
    } else if (name == "error") {
      // The client will retry for a minute or more: the service's words
      // now, and the turn ended so the server takes the next question.
      // A notice the client will not retry is followed by the turn's end,
      // which says the same.
      const Value* retry = member(params, "willRetry");
      if (!retry || !retry->is_boolean() || !retry->get<bool>()) continue;
      // The details are preferred to the general message. When neither holds any text the notice
      // is passed over and the turn goes on, since there is nothing to tell the caller.
      const Value* error = member(params, "error");
      std::string said = error ? excerpt(string_of(member(*error, "additionalDetails"))) : std::string();
      if (said.empty() && error) said = excerpt(string_of(member(*error, "message")));
      if (said.empty()) continue;
      // A server that does not end the turn cannot take the next one.
      if (!interrupt(*turn_id)) return lose_server(std::string(kTurnFailed) + said);
      return fail(std::string(kTurnFailed) + said);
    } else if (name == "turn/completed") {
      const Value* turn = member(params, "turn");
      const Value* id = turn ? member(*turn, "id") : nullptr;
      // This notice names its turn inside the turn object, so the turnId test above may not have
      // filtered it.
      if (!id || *id != *turn_id) continue;
      const Value* status = member(*turn, "status");
      // Any status but "completed", including a missing one, is a failure. The error's message is
      // quoted first, else the whole error, else the status.
      if (status && status->is_string() && status->get_ref<const std::string&>() == "completed") break;
      const Value* error = member(*turn, "error");
      if (error && !error->is_null()) {
        const Value* text = member(*error, "message");
        return fail(std::string(kTurnFailed) + quoted(text && text->is_string() ? *text : *error));
      }
      return fail(std::string(kTurnFailed) + quoted(status ? *status : Value()));
    }
  }
  // The untrimmed size is counted, since that is what the thread carries: a prompt of 200 bytes
  // and an answer of 300 add 500.
  server_->thread_bytes += answer.size();
  std::string trimmed = text::trim_copy(answer);
  if (trimmed.empty()) return fail(std::string(kEmptyAnswer));
  return trimmed;
}

// Uses its own short deadline, not what is left of the turn's, and does not ask keep_going.
// Success means the server can take another turn; on failure the caller closes it.
Status CodexAppServerConnector::interrupt(const Value& turn_id) {
  const auto deadline = Clock::now() + kInterruptWait;
  // Refused (the turn ended meanwhile) by a server that still runs: done.
  if (auto asked = request("turn/interrupt", {{"threadId", server_->thread_id}, {"turnId", turn_id}}, deadline); !asked)
    return server_ ? Status{} : Status(fail(asked.error()));
  for (;;) {
    const Value message = TRY(next_message(deadline));
    const Value* method = member(message, "method");
    if (!method || !method->is_string() || method->get_ref<const std::string&>() != "turn/completed") continue;
    const Value* params = member(message, "params");
    const Value* turn = params ? member(*params, "turn") : nullptr;
    const Value* id = turn ? member(*turn, "id") : nullptr;
    if (id && *id == turn_id) return {};
  }
}

// Sends one request and reads until its reply comes; other messages read meanwhile are dropped.
// The mutex must be held, as there is one reader and one id counter.
Result<Value> CodexAppServerConnector::request(
    std::string_view method, Value params, Clock::time_point deadline, const AnswerProgress* progress
) {
  const std::int64_t id = ++server_->last_id;
  TRY(send({{"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}, {"params", std::move(params)}}, deadline));
  for (;;) {
    const Value message = TRY(next_message(deadline, progress));
    const Value* their_id = member(message, "id");
    // If request 4 was given up and request 5 is waiting, a late reply with id 4 is passed over
    // here.
    if (member(message, "method") || !their_id || !their_id->is_number_integer() || *their_id != id) continue;
    if (const Value* error = member(message, "error"); error && !error->is_null()) {
      const Value* text = member(*error, "message");
      return fail(quoted(text && text->is_string() ? *text : *error));
    }
    const Value* result = member(message, "result");
    // A reply without a result counts as success with an empty object; a caller that needs an id
    // then finds none and reports that.
    if (!result || result->is_null()) return Value::object();
    return *result;
  }
}

// Gives the next message that is a reply or a notice; the server's own requests are answered here
// and not passed on. Unless the output is missing, a failed read, the end of the output, the
// deadline and a stop by the caller each close the server before the error is returned.
Result<Value> CodexAppServerConnector::next_message(Clock::time_point deadline, const AnswerProgress* progress) {
  const bool stoppable = progress && progress->keep_going;
  for (;;) {
    if (!server_->channel.has_output()) return fail(std::string(kNoOutput));
    if (stoppable && !progress->keep_going()) return lose_server(std::string(kAnswerStopped));
    // A caller that may stop the turn is asked at least every quarter second.
    const auto slice = stoppable ? std::min(deadline, Clock::now() + kStopCheck) : deadline;
    auto read = server_->channel.read_line(slice);
    if (!read) return lose_server("Codex app server output could not be read: " + read.error());
    if (read->kind == LineChannel::Read::Kind::end) return lose_server(std::string(kStopped));
    // The slice ran out but the deadline did not, so the loop asks keep_going again and reads on.
    if (read->kind == LineChannel::Read::Kind::timed_out && Clock::now() < deadline) continue;
    if (read->kind == LineChannel::Read::Kind::timed_out)
      return lose_server("Codex app server did not answer within " + limit_text(settings_.turn_limit));
    auto parsed = json::parse(read->line);
    if (!parsed || !parsed->is_object()) continue;  // not a message of the protocol
    const Value* id = member(*parsed, "id");
    if (id && member(*parsed, "method")) {
      // A request of the server's own: it would wait on us for ever.
      TRY(send(
          {{"jsonrpc", "2.0"}, {"id", *id}, {"error", {{"code", -32601}, {"message", "Method not found"}}}}, deadline
      ));
      continue;
    }
    return std::move(*parsed);
  }
}

Status CodexAppServerConnector::send(const Value& message, Clock::time_point deadline) {
  if (!server_->channel.has_input()) return fail(std::string(kNoInput));
  // The result has three cases: an error when writing failed, false when the deadline passed, and
  // true when the line was written. The first two close the server.
  auto written = server_->channel.write_line(json::to_json(message), deadline);
  if (!written) return lose_server(std::string(kStopped));
  if (!*written) return lose_server("Codex app server did not answer within " + limit_text(settings_.turn_limit));
  return {};
}

// Returns the error in a form that fits both Status and Result, so callers can return it directly.
// Safe to call when server_ is already null, as after a failed interrupt.
std::unexpected<std::string> CodexAppServerConnector::lose_server(std::string message) {
  if (server_) {
    (void)server_->child.terminate(kCloseGrace);
    server_.reset();
  }
  return fail(std::move(message));
}

Result<std::unique_ptr<CodexAppServerConnector>> codex_cli(
    const std::optional<std::string>& model, CodexSettings settings
) {
  auto engine = TRY(codex_cli_unstarted(model, std::move(settings)));
  TRY(engine->warm_up());
  return engine;
}

// Fails if the program cannot be found, before any connector is made. An empty model name counts
// as none given and selects the default.
Result<std::unique_ptr<CodexAppServerConnector>> codex_cli_unstarted(
    const std::optional<std::string>& model, CodexSettings settings
) {
  const auto program = TRY(executable("codex", cli_install_locations("codex")));
  std::string chosen = model && !model->empty() ? *model : std::string(kDefaultCodexModel);
  return CodexAppServerConnector::create(program, std::move(chosen), std::move(settings));
}

}  // namespace tovrin::sidecar::connectors
