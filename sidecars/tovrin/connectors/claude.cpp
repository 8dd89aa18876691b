#include "sidecars/tovrin/connectors/claude.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/bounded_worker.h"
#include "common/cli_locate.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "common/proc.h"
#include "common/text.h"
#include "sidecars/tovrin/connectors/limits.h"

namespace tovrin::sidecar::connectors {
namespace {

using json::Value;
using namespace std::chrono_literals;
using ClaudeClock = std::chrono::steady_clock;

constexpr std::string_view kLabel = "claude";
// A refused request is said at once rather than retried for up to a minute.
constexpr std::string_view kNoRetries = "CLAUDE_CODE_MAX_RETRIES";
// No CLAUDE.md of the user's or of any folder (the user's settings still
// apply, and with them a sign-in made through them), and no thinking where
// the model lets it be turned off.
constexpr std::string_view kIsolatingSettings =
    R"({"alwaysThinkingEnabled":false,"claudeMdExcludes":["**/CLAUDE.md","**/CLAUDE.local.md","**/.claude/rules/**"]})";
constexpr auto kClaudeStopCheck = 250ms;
constexpr auto kClaudeEndGrace = 250ms;
// Standard error beyond this is not read into a message.
constexpr std::size_t kMaxClaudeStderrBytes = 64 * 1024;

const Value* field_of(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

std::string string_member(const Value& object, std::string_view key) {
  const Value* value = field_of(object, key);
  return value && value->is_string() ? value->get_ref<const std::string&>() : std::string();
}

bool true_member(const Value& object, std::string_view key) {
  const Value* value = field_of(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

// The text blocks of a message's content, joined.
std::string message_text(const Value& line) {
  const Value* message = field_of(line, "message");
  const Value* content = message ? field_of(*message, "content") : nullptr;
  std::string whole;
  if (!content || !content->is_array()) return whole;
  for (const Value& block : *content)
    if (string_member(block, "type") == "text") whole += string_member(block, "text");
  return whole;
}

// Reads the client's output as it arrives, a line at a time.
class StreamReader {
 public:
  explicit StreamReader(const AnswerProgress* progress) : progress_(progress) {}

  void data(std::string_view piece) {
    if (overflow_) return;
    pending_.append(piece);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
      line(std::string_view(pending_).substr(start, end - start));
    pending_.erase(0, start);
    // One line longer than any reply: nothing of the documented output.
    if (pending_.size() > kMaxReplyBytes) overflow_ = true;
  }

  // After the run: the last line when it had no line feed.
  void finish() {
    if (!overflow_ && !pending_.empty()) line(pending_);
    pending_.clear();
  }

  bool overflow() const { return overflow_; }
  const std::string& so_far() const { return so_far_; }
  const std::optional<Value>& result() const { return result_; }
  // The service refused the request: the client's words for it.
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  void line(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return;  // not a line of the format
    const std::string type = string_member(*parsed, "type");
    if (type == "stream_event") {
      const Value* event = field_of(*parsed, "event");
      if (!event || string_member(*event, "type") != "content_block_delta") return;
      const Value* delta = field_of(*event, "delta");
      if (!delta || string_member(*delta, "type") != "text_delta") return;
      grow(so_far_ + string_member(*delta, "text"));
      streamed_ = true;
    } else if (type == "assistant") {
      const Value* error = field_of(*parsed, "error");
      if ((error && !error->is_null()) || true_member(*parsed, "is_api_error_message")) {
        // Not an answer, though it comes as one: never shown as words.
        std::string said = excerpt(message_text(*parsed));
        if (said.empty() && error && error->is_string()) said = excerpt(error->get_ref<const std::string&>());
        if (!refusal_) refusal_ = said.empty() ? std::string("error") : said;
        return;
      }
      // A client without partial messages gives each message whole.
      if (!streamed_) grow(so_far_ + message_text(*parsed));
    } else if (type == "result") {
      result_ = std::move(*parsed);
    }
  }

  void grow(std::string next) {
    if (next.size() == so_far_.size() || next.size() > kMaxReplyBytes) return;
    so_far_ = std::move(next);
    if (progress_ && progress_->grew) progress_->grew(so_far_);
  }

  const AnswerProgress* progress_;
  std::string pending_;
  std::string so_far_;
  bool streamed_ = false;
  bool overflow_ = false;
  std::optional<Value> result_;
  std::optional<std::string> refusal_;
};

// The question as the client's stream-json input takes it: one user message.
std::string input_line(std::string_view prompt) {
  Value message = {{"type", "user"}, {"message", {{"role", "user"}, {"content", std::string(prompt)}}}};
  return json::to_json(message) + "\n";
}

int poll_wait(ClaudeClock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - ClaudeClock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
}

}  // namespace

// One started client, its pipes held. Below the reaper, the child is the
// reaper: it ends once the client and all the client started have ended.
struct ClaudeConnector::Client {
  Client(proc::Child started, bool below_reaper)
      : child(std::move(started)), end_grace(below_reaper ? kClaudeEndGrace + kWorkerReaperMargin : kClaudeEndGrace) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // A standby dropped with its connector is stopped as an answer is: a
  // reaper killed outright would leave what the client detached.
  ~Client() {
    if (!child.reaped()) (void)child.terminate(end_grace);
  }

  proc::Child child;
  std::chrono::milliseconds end_grace;
  proc::UniqueFd input, output, errors;
};

ClaudeConnector::ClaudeConnector(
    const std::filesystem::path& program, const std::optional<std::string>& model, unsigned timeout_seconds,
    ClaudeSettings settings
)
    : command_{program.string(),
               "--print",
               "--no-session-persistence",
               "--tools",
               "",
               "--input-format",
               "stream-json",
               "--output-format",
               "stream-json",
               "--verbose",
               "--include-partial-messages",
               "--system-prompt",
               settings.instruction,
               "--settings",
               std::string(kIsolatingSettings),
               "--effort",
               "low",
               "--model",
               model && !text::is_blank(*model) ? text::trim_copy(*model) : std::string(kDefaultClaudeModel)},
      timeout_seconds_(timeout_seconds),
      settings_(std::move(settings)) {
  // The first question finds a client started; one that cannot start now
  // fails that question with its own message.
  if (settings_.standby)
    if (auto started = start_client()) standby_ = std::move(*started);
}

ClaudeConnector::~ClaudeConnector() = default;
ClaudeConnector::ClaudeConnector(ClaudeConnector&&) noexcept = default;
ClaudeConnector& ClaudeConnector::operator=(ClaudeConnector&&) noexcept = default;

std::optional<pid_t> ClaudeConnector::standby_pid() const {
  std::lock_guard lock(*mutex_);
  if (!standby_) return std::nullopt;
  return standby_->child.pid();
}

Result<std::unique_ptr<ClaudeConnector::Client>> ClaudeConnector::start_client() const {
  proc::Command command;
  command.program = command_.front();
  command.args.assign(command_.begin() + 1, command_.end());
  command.environment.emplace_back(std::string(kNoRetries), "0");
  command.stdin_mode = proc::Stdio::pipe;
  command.stdout_mode = proc::Stdio::pipe;
  command.stderr_mode = proc::Stdio::pipe;
  command.own_process_group = true;
  // What the client detaches (setsid) ends with it, not with the reasoner.
  const bool below_reaper = start_below_bounded_worker_reaper(command);
  auto child = proc::spawn(std::move(command));
  if (!child) return fail("Could not start " + std::string(kLabel) + ": " + child.error());
  auto client = std::make_unique<Client>(std::move(*child), below_reaper);
  client->input = client->child.take_stdin();
  client->output = client->child.take_stdout();
  client->errors = client->child.take_stderr();
  for (const auto* fd : {&client->input, &client->output, &client->errors}) (void)proc::set_nonblocking(fd->get());
  return client;
}

Result<std::string> ClaudeConnector::answer(const ReasonerRequest& request) {
  return run(request.user_text(), nullptr);
}

Result<std::string> ClaudeConnector::answer_streaming(const ReasonerRequest& request, const AnswerProgress& progress) {
  return run(request.user_text(), &progress);
}

Result<std::string> ClaudeConnector::complete(std::string_view prompt, const std::optional<std::filesystem::path>&) {
  return run(prompt, nullptr);
}

Result<std::string> ClaudeConnector::run(std::string_view prompt, const AnswerProgress* progress) {
  const std::string label(kLabel);
  std::unique_ptr<Client> client;
  {
    std::lock_guard lock(*mutex_);
    client = std::move(standby_);
  }
  // A standby that ended meanwhile (killed, or its client gave up waiting)
  // is replaced by a fresh start.
  if (client) {
    auto ended = client->child.try_wait();
    if (!ended || *ended) client.reset();
  }
  if (!client) client = TRY(start_client());

  StreamReader reader(progress);
  std::string input = input_line(prompt);
  std::string_view unwritten = input;
  std::string stderr_bytes;
  bool stopped = false, timed_out = false;
  const auto deadline = ClaudeClock::now() + std::chrono::seconds(timeout_seconds_);
  // Once the client has exited: how long its output is still read. What it
  // wrote is in the pipe by then; a helper it detached may hold the pipe
  // open for ever, and must not hold the answer to its limit.
  std::optional<ClaudeClock::time_point> exited_grace_end;
  while (client->output) {
    if (progress && progress->keep_going && !progress->keep_going()) stopped = true;
    // A refusal is the answer's end: the client has nothing more to say.
    if (reader.refusal()) break;
    if (ClaudeClock::now() >= deadline) timed_out = true;
    if (stopped || timed_out) break;
    if (exited_grace_end && ClaudeClock::now() >= *exited_grace_end) break;
    pollfd fds[4] = {
        {client->output.get(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLOUT, 0}, {client->child.pidfd(), POLLIN, 0}};
    if (client->errors) fds[1].fd = client->errors.get();
    if (client->input) fds[2].fd = client->input.get();
    if (exited_grace_end) fds[3].fd = -1;
    auto until = std::min(deadline, ClaudeClock::now() + kClaudeStopCheck);
    if (exited_grace_end) until = std::min(until, *exited_grace_end);
    const int ready = ::poll(fds, 4, poll_wait(until));
    if (ready < 0 && errno != EINTR) return fail(label + " output could not be read: " + proc::error_text(errno));
    if (ready <= 0) continue;
    if (fds[3].revents) exited_grace_end = ClaudeClock::now() + kWorkerExitedGrace;
    if (fds[2].revents) {
      auto wrote = proc::write_some(client->input.get(), unwritten);
      if (wrote) unwritten.remove_prefix(*wrote);
      // Written whole, or the client no longer reads: its end says why.
      if (!wrote || unwritten.empty()) client->input.reset();
    }
    char chunk[65'536];
    if (fds[1].revents) {
      const ssize_t n = ::read(client->errors.get(), chunk, sizeof chunk);
      if (n > 0 && stderr_bytes.size() < kMaxClaudeStderrBytes) stderr_bytes.append(chunk, static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) client->errors.reset();
    }
    if (fds[0].revents) {
      const ssize_t n = ::read(client->output.get(), chunk, sizeof chunk);
      if (n > 0) reader.data(std::string_view(chunk, static_cast<std::size_t>(n)));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) client->output.reset();
    }
  }
  const bool ended_early = stopped || timed_out || reader.refusal().has_value();
  proc::ExitStatus status;
  if (ended_early) {
    // The whole group, at once: a client that is still thinking or retrying
    // would hold the next answer.
    status = client->child.terminate(client->end_grace);
  } else {
    auto reaped = client->child.wait_for(std::chrono::milliseconds(
        std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(deadline - ClaudeClock::now()).count())
    ));
    status = reaped && *reaped ? **reaped : client->child.terminate(client->end_grace);
    if (!reaped || !*reaped) timed_out = true;
    (void)client->child.reap();
  }
  client.reset();
  if (settings_.standby) {
    std::lock_guard lock(*mutex_);
    if (!standby_)
      if (auto started = start_client()) standby_ = std::move(*started);
  }

  if (stopped) return fail(std::string(kAnswerStopped));
  if (const auto& refusal = reader.refusal()) return fail(label + " failed: " + *refusal);
  if (timed_out)
    return fail(label + " exceeded " + std::to_string(timeout_seconds_) + " seconds and was stopped safely");
  reader.finish();
  if (reader.overflow()) return fail(label + " output line exceeds 8 MiB");

  if (const auto& result = reader.result()) {
    const std::string subtype = string_member(*result, "subtype");
    if (true_member(*result, "is_error") || (!subtype.empty() && subtype != "success")) {
      std::string said = excerpt(string_member(*result, "result"));
      if (said.empty()) said = excerpt(subtype.empty() ? std::string("error") : subtype);
      return fail(label + " failed: " + said);
    }
  }
  if (!status.success()) {
    std::string message = label + " failed (" + status.to_string() + ")";
    if (std::string err = excerpt(stderr_bytes); !err.empty()) message += ": " + err;
    return fail(std::move(message));
  }
  if (!reader.result()) return fail(label + " ended without a result");
  std::string answer = string_member(*reader.result(), "result");
  if (text::trim(answer).empty()) answer = reader.so_far();
  if (!text::is_valid_utf8(answer)) return fail(label + " reply is not valid UTF-8");
  std::string trimmed = text::trim_copy(answer);
  if (trimmed.empty()) return fail(label + " returned an empty answer");
  return trimmed;
}

Result<ClaudeConnector> claude_streaming_cli(
    const std::optional<std::string>& model, unsigned timeout_seconds, ClaudeSettings settings
) {
  const auto program = TRY(executable("claude", cli_install_locations("claude")));
  return ClaudeConnector(program, model, timeout_seconds, std::move(settings));
}

}  // namespace tovrin::sidecar::connectors
