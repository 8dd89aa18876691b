#pragma once
// Claude answering live questions: run once per question like any command
// engine, but asked for its line-by-line JSON output with the partial
// messages, so the answer is reported as its words arrive. The lines relied
// on are the documented ones:
//
//   {"type":"stream_event","event":{"type":"content_block_delta",
//    "delta":{"type":"text_delta","text":"..."}}}   a piece of the answer
//   {"type":"assistant","message":{"content":[{"type":"text","text":"..."}]}}
//                                                   a whole message (a client
//                                                   without partial messages)
//   {"type":"result","subtype":"success","is_error":false,"result":"..."}
//                                                   the end; is_error or another
//                                                   subtype is a failure
//
// Every other line is passed over. The run goes through the bounded runner,
// watched: when the caller stops the answer (the answer was dropped, or no
// first words came in time) the client's whole process group ends at once,
// so a hung client costs only its own question.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sidecars/tovrin/connectors/connector.h"

namespace tovrin::sidecar::connectors {

class ClaudeConnector : public Connector, public Completer {
 public:
  // `program` with "--print", "--no-session-persistence", "--tools", "",
  // "--output-format", "stream-json", "--verbose",
  // "--include-partial-messages" and, with a model, "--model" and the model.
  ClaudeConnector(
      const std::filesystem::path& program, const std::optional<std::string>& model, unsigned timeout_seconds = 60
  );

  Result<std::string> answer(const ReasonerRequest& request) override;
  // The prompt (SYSTEM_PROMPT and the sections) on standard input; the text
  // deltas reported as they come. The answer is the result line's text
  // (else the deltas), trimmed. Images are not passed to Claude.
  Result<std::string> answer_streaming(const ReasonerRequest& request, const AnswerProgress& progress) override;
  Result<std::string> complete(std::string_view prompt, const std::optional<std::filesystem::path>& image_path)
      override;

  const std::vector<std::string>& command() const { return command_; }
  unsigned timeout_seconds() const { return timeout_seconds_; }

 private:
  Result<std::string> run(std::string_view prompt, const AnswerProgress* progress);

  std::vector<std::string> command_;
  unsigned timeout_seconds_;
};

// Claude for live answers, located as claude_cli() locates it.
Result<ClaudeConnector> claude_streaming_cli(
    const std::optional<std::string>& model = std::nullopt, unsigned timeout_seconds = 60
);

}  // namespace tovrin::sidecar::connectors
