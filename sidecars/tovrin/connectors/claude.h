#pragma once
// Claude answering live questions: the client is asked for its line-by-line
// JSON output with the partial messages, so the answer is reported as its
// words arrive. The lines relied on are the documented ones:
//
//   {"type":"stream_event","event":{"type":"content_block_delta",
//    "delta":{"type":"text_delta","text":"..."}}}   a piece of the answer
//   {"type":"assistant","message":{"content":[{"type":"text","text":"..."}]}}
//                                                   a whole message (a client
//                                                   without partial messages)
//   {"type":"assistant","error":"rate_limit",...}   the service refused: the
//                                                   message's text is the
//                                                   client's own words for it
//   {"type":"result","subtype":"success","is_error":false,"result":"..."}
//                                                   the end; is_error or another
//                                                   subtype is a failure
//
// Every other line is passed over. The client is told not to retry a refused
// request (it would wait out a 429's retry-after, or back off for a minute on
// a wrong key, saying nothing): the first refusal ends the answer in the
// client's own words, at once.
//
// The client runs apart from the user's coding set-up: the product's
// instruction is its whole system prompt, no CLAUDE.md is read (the user's
// settings are, so a sign-in through them still works), no tools, the least
// thinking the client allows, and the model the user chose, else
// kDefaultClaudeModel.
//
// Starting the client costs a second or more before it asks the service
// anything. A connector that answers live questions keeps one client started
// ahead, waiting on its standard input for the next question (a warm
// standby): the question then costs only the service's own time. Each client
// answers one question and ends; the next standby starts once it has
// answered, so its start does not slow the answer in hand.
//
// A run is watched: when the caller stops the answer (dropped, or no first
// words came in time) the client's whole process group ends at once, so a
// hung client costs only its own question. Each client runs below the
// program's child subreaper when one was chosen (use_bounded_worker_reaper),
// so a helper it detached from its group (setsid) ends with it, is stopped
// with it, and ends when the reasoner does. Once the client has exited, its
// output is read for at most kWorkerExitedGrace more: a helper left holding
// the pipe cannot hold the answer to its limit.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sidecars/tovrin/connectors/connector.h"

namespace tovrin::sidecar::connectors {

inline constexpr std::string_view kDefaultClaudeModel = "claude-haiku-4-5";

struct ClaudeSettings {
  // The system prompt of every run.
  std::string instruction{SYSTEM_PROMPT};
  // Keep a client started ahead for the next answer.
  bool standby = false;
};

class ClaudeConnector : public Connector, public Completer {
 public:
  // `program` with "--print", "--no-session-persistence", "--tools", "",
  // the stream-json input and output with partial messages, the instruction
  // as "--system-prompt", the isolating "--settings", "--effort" "low" and
  // last "--model" and the model.
  ClaudeConnector(
      const std::filesystem::path& program, const std::optional<std::string>& model, unsigned timeout_seconds = 60,
      ClaudeSettings settings = {}
  );
  ~ClaudeConnector() override;
  ClaudeConnector(ClaudeConnector&&) noexcept;
  ClaudeConnector& operator=(ClaudeConnector&&) noexcept;

  Result<std::string> answer(const ReasonerRequest& request) override;
  // The question's sections (the instruction goes apart) on standard input;
  // the text deltas reported as they come. The answer is the result line's
  // text (else the deltas), trimmed. Images are not passed to Claude.
  Result<std::string> answer_streaming(const ReasonerRequest& request, const AnswerProgress& progress) override;
  Result<std::string> complete(std::string_view prompt, const std::optional<std::filesystem::path>& image_path)
      override;

  const std::vector<std::string>& command() const { return command_; }
  unsigned timeout_seconds() const { return timeout_seconds_; }
  // The standby's process id (its reaper's, below one), if one waits.
  std::optional<pid_t> standby_pid() const;

 private:
  struct Client;
  Result<std::string> run(std::string_view prompt, const AnswerProgress* progress);
  Result<std::unique_ptr<Client>> start_client() const;

  std::vector<std::string> command_;
  unsigned timeout_seconds_;
  ClaudeSettings settings_;
  std::unique_ptr<Client> standby_;
  mutable std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
};

// Claude for live answers, located as claude_cli() locates it.
Result<ClaudeConnector> claude_streaming_cli(
    const std::optional<std::string>& model = std::nullopt, unsigned timeout_seconds = 60, ClaudeSettings settings = {}
);

}  // namespace tovrin::sidecar::connectors
