#pragma once
// Server-sent events as a chat-completions endpoint streams them, read from
// bytes in whatever pieces the network hands over: a line, even its "\r\n",
// may be split across reads. Only what a streamed answer needs is kept: the
// data of each event (several "data:" lines joined by "\n"); comments, other
// fields and events without data are passed over.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tovrin::sidecar::connectors {

class EventStreamReader {
 public:
  explicit EventStreamReader(std::size_t max_event_bytes);

  // The data of every event these bytes complete, in order. Fails once an
  // event's lines outgrow the limit (a stream without line ends).
  Result<std::vector<std::string>> feed(std::string_view bytes);

 private:
  void end_line(std::vector<std::string>& events);

  std::size_t max_event_bytes_;
  std::string line_;
  std::string data_;
  bool has_data_ = false;
  bool after_cr_ = false;  // a "\r" ended the last line: a "\n" next belongs to it
};

// What one streamed chat-completions event says.
struct ChatDelta {
  enum class Kind { text, done, failed };
  Kind kind = Kind::text;
  std::string text;       // the new words (may be empty), or the failure
  bool finished = false;  // a choice's "finish_reason" is set
  // The model reasons before it answers: the delta carries reasoning
  // ("reasoning_content", or "reasoning" as some servers name it), which is
  // never part of the answer.
  bool reasoning = false;
};

// One event's data: "[DONE]", an {"error": ...} object, or a chunk whose
// choices[0].delta.content holds the next words. An invalid UTF-8 byte or a
// lone surrogate escape in a chunk (a server that cut a character between
// two tokens) becomes U+FFFD rather than failing the whole answer.
ChatDelta read_chat_delta(std::string_view data);

}  // namespace tovrin::sidecar::connectors
