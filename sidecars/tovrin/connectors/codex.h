#pragma once
// The Codex client kept running as an app server that speaks JSON-RPC 2.0,
// one object per line, over its standard input and output. Starting a client
// per answer takes seconds, so one is started, signed in and warmed up
// before the first question, and all turns run in one ephemeral thread.
//
// The thread carries the product's instruction and the candidate context in
// its own instructions, once: each turn is only the recent lines and the
// question. A thread's turns pile up in every later request, so once its
// turns have carried kMaxCodexThreadBytes the next question opens a fresh
// thread (the instructions again, nothing of the old answers). The product's
// threads have no tools and read no project documents.
//
// The server stays in our process group (whoever ends the sidecar's group
// ends it too); its standard error goes to the null device. When the
// program chose a child subreaper (use_bounded_worker_reaper), the server
// runs below it instead, in the reaper's own group: what the server
// detaches (setsid) then ends when the server ends or is closed, and the
// server and all below it end when the sidecar ends, however it ends. Its
// output ends a short grace after it exited, though such a helper holds it.
// Every request and every turn is bounded: after a turn that ran out of
// time, or a server that stopped, the server is closed and the next call
// starts a fresh one.
// A caller's keep_going is asked while the server starts and while a turn
// waits to be taken, as while it answers.
//
// The client retries a refused request by itself, for a minute or more; it
// says so at once in an "error" notification ("willRetry"), with the
// service's words. The turn fails on the first such notice in those words,
// and is interrupted so the server stays ready for the next question.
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
#include "sidecars/tovrin/connectors/limits.h"
#include "sidecars/tovrin/connectors/line_channel.h"

namespace tovrin::sidecar::connectors {

inline constexpr std::string_view kDefaultCodexModel = "gpt-5.4-mini";

struct CodexSettings {
  // Bounds each start-up request and each turn.
  std::chrono::milliseconds turn_limit{60'000};
  // The thread's base instructions.
  std::string instruction = std::string(SYSTEM_PROMPT) + " Keep the answer under 90 words.";
  // Put in the thread's instructions, once; a question whose request
  // carries another context opens a thread of its own.
  std::string candidate_context{};
  std::size_t thread_bytes = kMaxCodexThreadBytes;
};

class CodexAppServerConnector : public Connector, public Completer {
 public:
  // Starts `program` ("app-server", "--stdio"), initialises it, opens the
  // thread and runs the warm-up turn.
  static Result<std::unique_ptr<CodexAppServerConnector>> start(
      std::filesystem::path program, std::string model, CodexSettings settings = {}
  );
  // The same, started by warm_up() or the first call.
  static std::unique_ptr<CodexAppServerConnector> create(
      std::filesystem::path program, std::string model, CodexSettings settings = {}
  );
  // Starts and warms up the server unless one runs: the caller retries a
  // failure while it goes on without an engine.
  Status warm_up();
  Status prepare() override { return warm_up(); }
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
  // The running server's process id (its reaper's, below one), if one runs.
  std::optional<pid_t> server_pid() const;

 private:
  struct Server;
  CodexAppServerConnector(std::filesystem::path program, std::string model, CodexSettings settings);

  Status ensure_started(const AnswerProgress* progress = nullptr);
  Status start_server(const AnswerProgress* progress);
  // A thread with the instructions and `context`.
  Status open_thread(const std::string& context, const AnswerProgress* progress);
  // Waits for the mutex while the caller keeps going.
  Result<std::unique_lock<std::timed_mutex>> lock_for(const AnswerProgress* progress);
  Result<std::string> run_turn(
      std::string_view prompt, const std::optional<std::filesystem::path>& image_path,
      const AnswerProgress* progress = nullptr
  );
  Result<json::Value> request(
      std::string_view method, json::Value params, LineChannel::Clock::time_point deadline,
      const AnswerProgress* progress = nullptr
  );
  Result<json::Value> next_message(LineChannel::Clock::time_point deadline, const AnswerProgress* progress = nullptr);
  Status send(const json::Value& message, LineChannel::Clock::time_point deadline);
  // Interrupts the turn and waits until the server says it ended.
  Status interrupt(const json::Value& turn_id);
  // Ends the server after a fault that leaves it unusable.
  std::unexpected<std::string> lose_server(std::string message);

  std::filesystem::path program_;
  std::string model_;
  CodexSettings settings_;
  std::unique_ptr<Server> server_;
  mutable std::timed_mutex mutex_;
};

// Codex, located on the search path or in its install locations, started
// and warmed up; the model "gpt-5.4-mini" unless one is given.
Result<std::unique_ptr<CodexAppServerConnector>> codex_cli(
    const std::optional<std::string>& model = std::nullopt, CodexSettings settings = {}
);
// Codex located, not yet started: warm_up() starts it.
Result<std::unique_ptr<CodexAppServerConnector>> codex_cli_unstarted(
    const std::optional<std::string>& model = std::nullopt, CodexSettings settings = {}
);

}  // namespace tovrin::sidecar::connectors
