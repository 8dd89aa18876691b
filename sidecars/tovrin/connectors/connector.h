#pragma once
// One way for every sidecar to ask an AI engine for text. Three engines stand
// behind `Connector`: an OpenAI-compatible chat-completions endpoint, a
// command-line client run once per question (Claude), and the Codex client
// kept running as a JSON-RPC app server.
//
// An engine serves one request at a time; failures are messages the caller
// turns into its own event or treats as no answer. Engines that can hand
// over an answer as it grows do so through `answer_streaming`, and stop
// early when asked.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovrin::sidecar::connectors {

// The fixed instruction of every live answer. "Truthful" alone left the
// engine to make up a story for every question about a past experience: the
// answer must come from the candidate's own context, and where that context
// is silent, say so in the candidate's voice rather than invent.
inline constexpr std::string_view SYSTEM_PROMPT =
    "You are a live interview copilot. Return only a concise, first-person,\n"
    "natural answer the candidate can speak immediately. Be truthful, practical and\n"
    "non-bookish. Do not add headings, analysis or coaching around the answer.\n"
    "Speak as the candidate described in the candidate context. Use only the\n"
    "employers, projects, numbers and experiences that context gives; never invent\n"
    "any. When it holds nothing for a question about a past experience, say so\n"
    "briefly and answer with how you would approach it.";

struct ReasonerRequest {
  std::string question;
  std::string recent_context;
  std::string candidate_context;
  std::optional<std::filesystem::path> image_path;

  // SYSTEM_PROMPT, then user_text(): for an engine with no place of its own
  // for the instruction (Claude).
  std::string prompt() const;
  // The candidate context, the recent conversation and the question, each
  // under its heading; sections joined by an empty line, empty contexts left
  // out. For engines given SYSTEM_PROMPT apart, so it is sent once.
  std::string user_text() const;
};

// What an engine reports while an answer grows, on the answering thread.
struct AnswerProgress {
  // The whole answer so far, each time it grew; it only ever extends the
  // one reported before.
  std::function<void(std::string_view so_far)> grew;
  // The engine reasons before its first words (a reasoning model): said so
  // the caller can show that the engine is at work. Optional.
  std::function<void()> thinking;
  // Asked while the engine works (at least about once a second while it is
  // silent); false stops the answer, which then fails with kAnswerStopped.
  std::function<bool()> keep_going;
};

inline constexpr std::string_view kAnswerStopped = "answer stopped";

class Connector {
 public:
  virtual ~Connector() = default;
  virtual Result<std::string> answer(const ReasonerRequest& request) = 0;
  // The answer, reported as it grows where the engine streams; an answer
  // that comes whole (the default) is only returned.
  virtual Result<std::string> answer_streaming(const ReasonerRequest& request, const AnswerProgress& progress);
  // Gets the engine ready for its first question (a client started, signed
  // in and warmed up); the caller may retry a failure. Ready at once by
  // default.
  virtual Status prepare() { return {}; }
};

// Anything that completes a prompt of the caller's own (the career-sync
// normaliser's) rather than a live question.
class Completer {
 public:
  virtual ~Completer() = default;
  virtual Result<std::string> complete(
      std::string_view prompt, const std::optional<std::filesystem::path>& image_path
  ) = 0;
};

// The program `name` as the search path or one of `candidates` has it, or
// "{name} CLI is not installed or executable".
Result<std::filesystem::path> executable(std::string_view name, std::span<const std::string_view> candidates);

}  // namespace tovrin::sidecar::connectors
