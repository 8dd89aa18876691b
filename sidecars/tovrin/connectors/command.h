#pragma once
// A command-line client run once per question: the prompt goes to its
// standard input, its standard output is the answer. The run goes through
// the bounded runner, so its time limit ends the client's whole process group.

#include <optional>
#include <string>
#include <vector>

#include "sidecars/tovrin/connectors/connector.h"

namespace tovrin::sidecar::connectors {

class CommandConnector : public Connector, public Completer {
 public:
  // Fails with "command cannot be empty".
  static Result<CommandConnector> create(
      std::vector<std::string> command, unsigned timeout_seconds = 60,
      std::optional<std::string> image_flag = std::nullopt
  );

  // With an image and an image flag, the flag and the path go just before the
  // argument "-" when there is one, else at the end. A non-zero exit or the
  // time limit fails; the answer is the output, trimmed.
  Result<std::string> complete(std::string_view prompt, const std::optional<std::filesystem::path>& image_path)
      override;
  Result<std::string> answer(const ReasonerRequest& request) override;

  const std::vector<std::string>& command() const { return command_; }
  unsigned timeout_seconds() const { return timeout_seconds_; }

 private:
  CommandConnector(std::vector<std::string> command, unsigned timeout_seconds, std::optional<std::string> image_flag)
      : command_(std::move(command)), timeout_seconds_(timeout_seconds), image_flag_(std::move(image_flag)) {}

  std::vector<std::string> command_;
  unsigned timeout_seconds_;
  std::optional<std::string> image_flag_;
};

// Claude, located on the search path or in its install locations:
// "--print", "--no-session-persistence", "--tools", "" and, with a model,
// "--model" and the model. Images are not passed to it.
Result<CommandConnector> claude_cli(
    const std::optional<std::string>& model = std::nullopt, unsigned timeout_seconds = 60
);

}  // namespace tovrin::sidecar::connectors
