#include "sidecars/tovrin/connectors/claude.h"

#include "common/bounded_worker.h"
#include "common/cli_locate.h"
#include "common/json/reader.h"
#include "common/text.h"
#include "sidecars/tovrin/connectors/limits.h"

namespace tovrin::sidecar::connectors {
namespace {

using json::Value;

constexpr std::string_view kLabel = "claude";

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
    } else if (type == "assistant" && !streamed_) {
      // A client without partial messages gives each message whole.
      const Value* message = field_of(*parsed, "message");
      const Value* content = message ? field_of(*message, "content") : nullptr;
      if (!content || !content->is_array()) return;
      std::string whole = so_far_;
      for (const Value& block : *content)
        if (string_member(block, "type") == "text") whole += string_member(block, "text");
      grow(std::move(whole));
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
};

}  // namespace

ClaudeConnector::ClaudeConnector(
    const std::filesystem::path& program, const std::optional<std::string>& model, unsigned timeout_seconds
)
    : command_{program.string(), "--print",   "--no-session-persistence",  "--tools", "", "--output-format",
               "stream-json",    "--verbose", "--include-partial-messages"},
      timeout_seconds_(timeout_seconds) {
  if (model && !model->empty()) command_.insert(command_.end(), {"--model", *model});
}

Result<std::string> ClaudeConnector::answer(const ReasonerRequest& request) { return run(request.prompt(), nullptr); }

Result<std::string> ClaudeConnector::answer_streaming(const ReasonerRequest& request, const AnswerProgress& progress) {
  return run(request.prompt(), &progress);
}

Result<std::string> ClaudeConnector::complete(std::string_view prompt, const std::optional<std::filesystem::path>&) {
  return run(prompt, nullptr);
}

Result<std::string> ClaudeConnector::run(std::string_view prompt, const AnswerProgress* progress) {
  const std::string label(kLabel);
  proc::Command command;
  command.program = command_.front();
  command.args.assign(command_.begin() + 1, command_.end());
  StreamReader reader(progress);
  bool stopped = false;
  WorkerWatch watch;
  watch.stdout_data = [&reader](std::string_view piece) { reader.data(piece); };
  if (progress && progress->keep_going)
    watch.keep_going = [&] {
      stopped = !progress->keep_going();
      return !stopped;
    };
  auto output = run_bounded_worker(std::move(command), timeout_seconds_, label, prompt, {}, watch);
  if (stopped) return fail(std::string(kAnswerStopped));
  if (!output) return fail(output.error());
  reader.finish();
  if (reader.overflow()) return fail(label + " output line exceeds 8 MiB");

  if (const auto& result = reader.result()) {
    const Value* is_error = field_of(*result, "is_error");
    const std::string subtype = string_member(*result, "subtype");
    if ((is_error && is_error->is_boolean() && is_error->get<bool>()) || (!subtype.empty() && subtype != "success")) {
      std::string said = excerpt(string_member(*result, "result"));
      if (said.empty()) said = excerpt(subtype.empty() ? std::string("error") : subtype);
      return fail(label + " failed: " + said);
    }
  }
  if (!output->status.success()) {
    std::string message = label + " failed (" + output->status.to_string() + ")";
    if (std::string err = excerpt(output->stderr_bytes); !err.empty()) message += ": " + err;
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

Result<ClaudeConnector> claude_streaming_cli(const std::optional<std::string>& model, unsigned timeout_seconds) {
  const auto program = TRY(executable("claude", cli_install_locations("claude")));
  return ClaudeConnector(program, model, timeout_seconds);
}

}  // namespace tovrin::sidecar::connectors
