#include "harness/engine_service.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tovrin::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string sse(const std::string& event, const json& data) {
  return "event: " + event + "\ndata: " + data.dump() + "\n\n";
}

// The Messages API's stream of one text answer.
std::vector<std::string> messages_events(const std::string& model, const std::vector<std::string>& words) {
  std::vector<std::string> pieces;
  pieces.push_back(
      sse("message_start", {{"type", "message_start"},
                            {"message",
                             {{"id", "msg_fake"},
                              {"type", "message"},
                              {"role", "assistant"},
                              {"model", model},
                              {"content", json::array()},
                              {"stop_reason", nullptr},
                              {"stop_sequence", nullptr},
                              {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}})
  );
  std::string first =
      sse("content_block_start",
          {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
  for (const std::string& word : words) {
    first +=
        sse("content_block_delta",
            {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", word}}}});
    pieces.push_back(std::move(first));
    first.clear();
  }
  pieces.push_back(
      sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}) +
      sse("message_delta", {{"type", "message_delta"},
                            {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                            {"usage", {{"output_tokens", 5}}}}) +
      sse("message_stop", {{"type", "message_stop"}})
  );
  return pieces;
}

// The Responses API's stream of one text answer.
std::vector<std::string> responses_events(const std::string& model, const std::vector<std::string>& words) {
  json response = {{"id", "resp_fake"},       {"object", "response"}, {"created_at", 1},
                   {"status", "in_progress"}, {"model", model},       {"output", json::array()}};
  std::vector<std::string> pieces;
  int sequence = 0;
  pieces.push_back(
      sse("response.created", {{"type", "response.created"}, {"sequence_number", sequence++}, {"response", response}})
  );
  std::string first =
      sse("response.output_item.added", {{"type", "response.output_item.added"},
                                         {"sequence_number", sequence++},
                                         {"output_index", 0},
                                         {"item",
                                          {{"id", "msg_fake"},
                                           {"type", "message"},
                                           {"status", "in_progress"},
                                           {"role", "assistant"},
                                           {"content", json::array()}}}});
  std::string text;
  for (const std::string& word : words) {
    first +=
        sse("response.output_text.delta", {{"type", "response.output_text.delta"},
                                           {"sequence_number", sequence++},
                                           {"item_id", "msg_fake"},
                                           {"output_index", 0},
                                           {"content_index", 0},
                                           {"delta", word}});
    text += word;
    pieces.push_back(std::move(first));
    first.clear();
  }
  const json done = {
      {"id", "msg_fake"},
      {"type", "message"},
      {"status", "completed"},
      {"role", "assistant"},
      {"content", {{{"type", "output_text"}, {"text", text}, {"annotations", json::array()}}}}};
  response["status"] = "completed";
  response["output"] = json::array({done});
  response["usage"] = {
      {"input_tokens", 10},
      {"input_tokens_details", {{"cached_tokens", 0}}},
      {"output_tokens", 5},
      {"output_tokens_details", {{"reasoning_tokens", 0}}},
      {"total_tokens", 15}};
  pieces.push_back(
      sse("response.output_item.done",
          {{"type", "response.output_item.done"}, {"sequence_number", sequence++}, {"output_index", 0}, {"item", done}}
      ) +
      sse("response.completed",
          {{"type", "response.completed"}, {"sequence_number", sequence++}, {"response", response}})
  );
  return pieces;
}

ScriptedReply error_reply(int status, const json& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedReply reply = scripted_reply(status, body.dump());
  reply.headers = std::move(headers);
  return reply;
}

// The hosted services' own bodies for each fault.
ScriptedReply fault_reply(EngineFault fault, bool messages, const std::string& model) {
  auto anthropic = [](const std::string& type, const std::string& message) {
    return json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}, {"request_id", "req_fake"}};
  };
  auto openai = [](const std::string& type, const std::string& message, const json& code) {
    return json{{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", code}}}};
  };
  switch (fault) {
    case EngineFault::bad_key:
      return error_reply(
          401, messages ? anthropic("authentication_error", "invalid x-api-key")
                        : openai(
                              "invalid_request_error",
                              "Incorrect API key provided: sk-fake. You can find your API key at "
                              "https://platform.openai.com/account/api-keys.",
                              "invalid_api_key"
                          )
      );
    case EngineFault::rate_limited:
      return error_reply(
          429,
          messages ? anthropic(
                         "rate_limit_error",
                         "This request would exceed the rate limit for your organization of 50 requests per minute."
                     )
                   : openai(
                         "requests",
                         "Rate limit reached for " + model +
                             " on requests per min (RPM): Limit 3, Used 3, Requested 1. Please try again in 20s.",
                         "rate_limit_exceeded"
                     ),
          {{"retry-after", "20"}}
      );
    case EngineFault::server_error:
      return error_reply(
          500, messages ? anthropic("api_error", "Internal server error")
                        : openai(
                              "server_error",
                              "The server had an error while processing your request. Sorry about that!", nullptr
                          )
      );
    case EngineFault::unknown_model:
      return error_reply(
          404, messages
                   ? anthropic("not_found_error", "model: " + model)
                   : openai(
                         "invalid_request_error",
                         "The model `" + model + "` does not exist or you do not have access to it.", "model_not_found"
                     )
      );
    case EngineFault::none: break;
  }
  return {};
}

}  // namespace

FakeEngineService::FakeEngineService() : server_(scripted_reply(404, "{}")) {
  server_.set_responder([this](const RecordedRequest& request) { return reply(request); });
}

void FakeEngineService::set_fault(EngineFault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

void FakeEngineService::set_answer(std::vector<std::string> words, std::chrono::milliseconds first_token) {
  std::lock_guard lock(mutex_);
  words_ = std::move(words);
  first_token_ = first_token;
}

std::vector<RecordedRequest> FakeEngineService::answer_requests() const {
  std::vector<RecordedRequest> out;
  for (RecordedRequest& request : server_.requests())
    if (request.method == "POST") out.push_back(std::move(request));
  return out;
}

bool FakeEngineService::wait_for_answer_requests(std::size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answer_requests().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

ScriptedReply FakeEngineService::reply(const RecordedRequest& request) {
  const bool messages = request.path.starts_with("/v1/messages");
  const bool responses = request.path.starts_with("/v1/responses");
  if (request.method != "POST" || (!messages && !responses)) return scripted_reply(404, "{}");
  const json body = json::parse(request.body, nullptr, false);
  const std::string model = body.is_object() && body.contains("model") && body["model"].is_string()
                                ? body["model"].get<std::string>()
                                : std::string("unknown");
  std::lock_guard lock(mutex_);
  if (fault_ != EngineFault::none) return fault_reply(fault_, messages, model);
  ScriptedReply reply;
  reply.content_type = "text/event-stream";
  reply.pieces = messages ? messages_events(model, words_) : responses_events(model, words_);
  // The stream opens at once (headers, the start event); the words follow
  // after the service has thought, each as long again.
  reply.pause_between_pieces = first_token_;
  return reply;
}

fs::path real_client_program(const std::string& name) {
  const fs::path program = fs::path(TOVRIN_SOURCE_DIR) / "tests" / "clients" / "node_modules" / ".bin" / name;
  if (!fs::exists(program))
    throw std::runtime_error(program.string() + " is missing: run scripts/setup, which installs tests/clients");
  return program;
}

std::vector<std::pair<std::string, std::string>> real_clients(const fs::path& home, const FakeEngineService& service) {
  const fs::path bin = home / "bin";
  const fs::path codex_home = home / ".codex";
  fs::create_directories(bin);
  fs::create_directories(codex_home);
  fs::create_directories(home / ".claude");
  for (const char* name : {"claude", "codex"}) {
    std::error_code ignored;
    fs::remove(bin / name, ignored);
    fs::create_symlink(fs::canonical(real_client_program(name)), bin / name);
  }
  std::ofstream config(codex_home / "config.toml");
  config << "model_provider = \"loopback\"\n"
            "check_for_update_on_startup = false\n"
            "[analytics]\nenabled = false\n"
            "[model_providers.loopback]\n"
            "name = \"loopback\"\n"
            "base_url = \""
         << service.origin()
         << "/v1\"\n"
            "env_key = \"LOOPBACK_API_KEY\"\n"
            "wire_api = \"responses\"\n";
  config.close();
  // The client's node launcher needs node from the system's search path.
  std::string path = bin.string() + ":/usr/local/bin:/usr/bin:/bin";
  return {
      {"HOME", home.string()},
      {"PATH", path},
      {"CODEX_HOME", codex_home.string()},
      {"LOOPBACK_API_KEY", "sk-loopback"},
      {"ANTHROPIC_BASE_URL", service.origin()},
      {"ANTHROPIC_API_KEY", "sk-ant-loopback"},
      {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
      {"DISABLE_AUTOUPDATER", "1"},
      {"DISABLE_TELEMETRY", "1"},
  };
}

}  // namespace tovrin::testing
