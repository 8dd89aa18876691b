#pragma once
// Every bound the engines put on outside text, in one place. Failure
// messages quote outside text (an error body, a client's standard error, a
// Codex error message) only up to kExcerptChars, so the reasoner's "error"
// event stays far below the event text limit.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrin::sidecar::connectors {

inline constexpr std::size_t kMaxReplyBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxImageBytes = 20 * 1024 * 1024;
inline constexpr std::size_t kMaxAppServerLineBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kExcerptChars = 2000;

// Outside text for a message: invalid UTF-8 replaced, trimmed, at most
// kExcerptChars characters.
std::string excerpt(std::string_view outside_text);

}  // namespace tovrin::sidecar::connectors
