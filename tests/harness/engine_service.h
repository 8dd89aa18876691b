#pragma once
// The hosted answer services the real Claude and Codex clients talk to, as a
// loopback server: the Messages API (POST /v1/messages) and the Responses
// API (POST /v1/responses), each streaming its documented server-sent events
// or failing with the hosted service's own error body. The real clients come
// pinned from tests/clients (installed by scripts/setup); real_clients()
// gives them a private home that points them here and nowhere else.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "harness/fake_http_server.h"

namespace tovrin::testing {

// How the service answers every request until told otherwise.
enum class EngineFault {
  none,           // the words, streamed
  bad_key,        // 401 with the service's "invalid key" body
  rate_limited,   // 429, "retry-after: 20"
  server_error,   // 500
  unknown_model,  // 404, the service's "model not found"
};

class FakeEngineService {
 public:
  FakeEngineService();

  void set_fault(EngineFault fault);
  // The streamed answer's words, and how long the service thinks before the
  // first of them (and between the next ones); the stream itself opens at
  // once, as the hosted services' do.
  void set_answer(std::vector<std::string> words, std::chrono::milliseconds first_token = {});

  std::string origin() const { return server_.origin(); }
  // The answer requests (POST) so far, oldest first.
  std::vector<RecordedRequest> answer_requests() const;
  bool wait_for_answer_requests(std::size_t count) const;

 private:
  ScriptedReply reply(const RecordedRequest& request);

  mutable std::mutex mutex_;
  EngineFault fault_ = EngineFault::none;
  std::vector<std::string> words_{"I led ", "the migration."};
  std::chrono::milliseconds first_token_{0};
  FakeHttpServer server_;
};

// Where the pinned clients are installed.
std::filesystem::path real_client_program(const std::string& name);

// A private home for the real clients: HOME, a search path holding only
// "claude" and "codex" (links to the pinned clients) and the system's tools,
// a Codex home whose config.toml names the service as its provider, the
// Anthropic base address and keys; update checks and telemetry off, so a run
// needs nothing but the service. Returns the variables to set; the caller
// sets them (ScopedEnv) for the code under test.
std::vector<std::pair<std::string, std::string>> real_clients(
    const std::filesystem::path& home, const FakeEngineService& service
);

}  // namespace tovrin::testing
