#pragma once
// An OpenAI-compatible chat-completions endpoint, asked once per question,
// the answer streamed back as it is written. Nothing is kept between answers.
//
// Where the key may go is decided on our parser's reading of the URL, never
// on its text: HTTPS, or plain HTTP to a loopback host. With a key set and
// any other URL, `answer` fails before any name is resolved. No redirect is
// followed (a 3xx is an error status), so the key never leaves that host.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "sidecars/tovrin/connectors/connector.h"
#include "sidecars/tovrin/connectors/limits.h"

namespace tovrin::sidecar::connectors {

struct ChatSettings {
  // To the answer's first words (reasoning is not words): an endpoint that
  // has not begun to answer by then fails. Once words flow, `stall` without
  // a new one ends the answer instead, and kMaxAnswerSeconds the whole.
  std::chrono::milliseconds limit{45'000};
  // Trust only this authority (tests run the endpoint under their own).
  std::optional<std::filesystem::path> ca_file{};
  std::chrono::milliseconds stall{kAnswerStallSeconds * 1000};
  // A 429 whose Retry-After ends within this time from the request (the
  // caller's own wait for first words; `limit` when none) is asked again
  // once; a longer wait is said in the failure.
  std::optional<std::chrono::milliseconds> retry_budget{};
};

class OpenAICompatibleConnector : public Connector {
 public:
  // `base_url` loses any final "/"; the key is read from the environment
  // variable `api_key_env` at each answer.
  OpenAICompatibleConnector(
      std::string base_url, std::string model, std::string api_key_env = "OPENAI_API_KEY", ChatSettings settings = {}
  );

  // Asks for a streamed answer ("stream": true) and reads its server-sent
  // events; an endpoint that answers with one JSON document is read as one.
  // A reasoning model's opening "<think>" block and its reasoning deltas
  // are no part of the answer: while it reasons, progress.thinking is told.
  // An error status fails with the service's own "error.message".
  Result<std::string> answer(const ReasonerRequest& request) override;
  Result<std::string> answer_streaming(const ReasonerRequest& request, const AnswerProgress& progress) override;

  const std::string& base_url() const { return base_url_; }
  const std::string& model() const { return model_; }

 private:
  std::string base_url_;
  std::string model_;
  std::string api_key_env_;
  ChatSettings settings_;
};

// The media type of an image by its file name; "image/png" when unknown.
std::string image_media_type(const std::filesystem::path& path);

}  // namespace tovrin::sidecar::connectors
