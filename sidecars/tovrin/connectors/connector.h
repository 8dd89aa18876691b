#pragma once
// One way for every sidecar to ask an AI engine for text. Three engines stand
// behind `Connector`: an OpenAI-compatible chat-completions endpoint, a
// command-line client run once per question (Claude), and the Codex client
// kept running as a JSON-RPC app server.
//
// An engine serves one request at a time; failures are messages the caller
// turns into its own event or treats as no answer.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovrin::sidecar::connectors {

// The fixed instruction of every live answer.
inline constexpr std::string_view SYSTEM_PROMPT =
    "You are a live interview copilot. Return only a concise, first-person,\n"
    "natural answer the candidate can speak immediately. Be truthful, practical and\n"
    "non-bookish. Do not add headings, analysis or coaching around the answer.";

struct ReasonerRequest {
  std::string question;
  std::string recent_context;
  std::string candidate_context;
  std::optional<std::filesystem::path> image_path;

  // SYSTEM_PROMPT, then the candidate context, the recent conversation and
  // the question, each under its heading; sections joined by an empty line,
  // empty contexts left out.
  std::string prompt() const;
};

class Connector {
 public:
  virtual ~Connector() = default;
  virtual Result<std::string> answer(const ReasonerRequest& request) = 0;
};

// Anything that completes a prompt of the caller's own (the career-sync
// normaliser's) rather than a live question.
class Completer {
 public:
  virtual ~Completer() = default;
  virtual Result<std::string> complete(std::string_view prompt,
                                       const std::optional<std::filesystem::path>& image_path) = 0;
};

// The program `name` as the search path or one of `candidates` has it, or
// "{name} CLI is not installed or executable".
Result<std::filesystem::path> executable(std::string_view name, std::span<const std::string_view> candidates);

}  // namespace tovrin::sidecar::connectors
