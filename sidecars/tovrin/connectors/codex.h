#pragma once
// The Codex client kept running as an app server that speaks JSON-RPC 2.0,
// one object per line, over its standard input and output. Starting a client
// per answer takes seconds, so one is started, signed in and warmed up
// before the first question, and all turns run in one ephemeral thread.
//
// The server stays in our process group (whoever ends the sidecar's group
// ends it too); its standard error goes to the null device. Every request
// and every turn is bounded: after a turn that ran out of time, or a server
// that stopped, the server is closed and the next call starts a fresh one.
//
// Only a message carrying our id and no method is the reply to our request;
// requests the server sends us are answered "method not found" at once, so
// it never waits on us and is never taken for a reply.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/json/value.h"
#include "common/proc.h"
#include "sidecars/tovrin/connectors/connector.h"
#include "sidecars/tovrin/connectors/line_channel.h"

namespace tovrin::sidecar::connectors {

inline constexpr std::string_view kDefaultCodexModel = "gpt-5.4-mini";

struct CodexSettings {
  // Bounds each start-up request and each turn.
  std::chrono::milliseconds turn_limit{60'000};
};

class CodexAppServerConnector : public Connector, public Completer {
 public:
  // Starts `program` ("app-server", "--stdio"), initialises it, opens the
  // thread and runs the warm-up turn.
  static Result<std::unique_ptr<CodexAppServerConnector>> start(
      std::filesystem::path program, std::string model, CodexSettings settings = {}
  );
  ~CodexAppServerConnector() override;

  Result<std::string> answer(const ReasonerRequest& request) override;
  // The turn's deltas reported as they come. A turn asked to stop leaves
  // the server mid-turn, so it is closed; the next call starts a fresh one.
  Result<std::string> answer_streaming(const ReasonerRequest& request, const AnswerProgress& progress) override;
  Result<std::string> complete(std::string_view prompt, const std::optional<std::filesystem::path>& image_path)
      override;

  // Terminates the server (3 s, then killed) when it still runs.
  void close();

  const std::string& model() const { return model_; }
  // The running server's process id, if one runs.
  std::optional<pid_t> server_pid() const;

 private:
  struct Server;
  CodexAppServerConnector(std::filesystem::path program, std::string model, CodexSettings settings);

  Status ensure_started();
  Status start_server();
  Result<std::string> run_turn(
      std::string_view prompt, const std::optional<std::filesystem::path>& image_path,
      const AnswerProgress* progress = nullptr
  );
  Result<json::Value> request(std::string_view method, json::Value params, LineChannel::Clock::time_point deadline);
  Result<json::Value> next_message(LineChannel::Clock::time_point deadline, const AnswerProgress* progress = nullptr);
  Status send(const json::Value& message, LineChannel::Clock::time_point deadline);
  // Ends the server after a fault that leaves it unusable.
  std::unexpected<std::string> lose_server(std::string message);

  std::filesystem::path program_;
  std::string model_;
  CodexSettings settings_;
  std::unique_ptr<Server> server_;
  mutable std::mutex mutex_;
};

// Codex, located on the search path or in its install locations, started
// and warmed up; the model "gpt-5.4-mini" unless one is given.
Result<std::unique_ptr<CodexAppServerConnector>> codex_cli(
    const std::optional<std::string>& model = std::nullopt, CodexSettings settings = {}
);

}  // namespace tovrin::sidecar::connectors
