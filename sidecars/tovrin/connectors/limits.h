#pragma once
// Every bound the engines put on outside text, in one place. Failure
// messages quote outside text (an error body, a client's standard error, a
// Codex error message) only up to kExcerptChars, so the reasoner's "error"
// event stays far below the event text limit.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrin::sidecar::connectors {

// An engine's reply: far above any answer a question gets, so only a
// runaway or hostile service is cut off.
inline constexpr std::size_t kMaxReplyBytes = 8 * 1024 * 1024;
// A screenshot sent with a question: the largest the engines take.
inline constexpr std::size_t kMaxImageBytes = 20 * 1024 * 1024;
// One line of the app server's protocol: a whole reply with its images
// fits; a line with no end is cut off.
inline constexpr std::size_t kMaxAppServerLineBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kExcerptChars = 2000;
// The turns' text a Codex thread may carry before the next question opens a
// fresh one: each request re-sends every earlier turn, so this is about
// thirty questions with their recent lines and answers, far inside any
// model's context window, and a long interview never fails late for its
// own history.
inline constexpr std::size_t kMaxCodexThreadBytes = 64 * 1024;
// Once an answer's words flow, this long without a new word ends it: a
// stream that stalled. A slow local model writes a word every second or
// two, so only a stopped one meets it; the answer's whole length has no
// limit of its own below kMaxAnswerSeconds.
inline constexpr int kAnswerStallSeconds = 20;
// A whole streamed answer, however steadily it trickles: 450 tokens at two
// a second (a slow local model) take under four minutes.
inline constexpr int kMaxAnswerSeconds = 300;

// Outside text for a message: invalid UTF-8 replaced, trimmed, at most
// kExcerptChars characters.
std::string excerpt(std::string_view outside_text);

}  // namespace tovrin::sidecar::connectors
