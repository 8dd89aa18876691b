#pragma once
// A live session kept with its interview: what was said, asked and suggested
// during it, in the order the event bridge numbered it. The page hands the
// events over as they arrive, so the record outlives the screen, a reload and
// a desktop that ends without warning.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/decode.h"

namespace tovrin::records {

// Argument `input` of begin_interview_session.
struct InterviewSessionInput {
  std::string session_id;    // sessionId: the bridge session the runtime publishes to
  std::string interview_id;  // interviewId
  std::string title;

  bool operator==(const InterviewSessionInput&) const = default;
};

// One bridge event as append_interview_session_events takes it.
struct InterviewSessionEventInput {
  std::int64_t sequence = 0;  // the bridge's number; a number already kept is skipped
  std::string type;           // transcript, question or suggestion
  std::string speaker;
  std::string text;
  std::string occurred_at;  // occurredAt, RFC 3339

  bool operator==(const InterviewSessionEventInput&) const = default;
};

// A kept session without its events.
struct InterviewSession {
  std::string id;
  std::string interview_id;  // interviewId
  std::string title;
  std::string started_at;               // startedAt
  std::optional<std::string> ended_at;  // endedAt: null while it runs (or when the desktop ended first)
  std::int64_t event_count = 0;         // eventCount
  std::int64_t last_sequence = 0;       // lastSequence: the highest bridge number kept
  bool full = false;                    // events came after the record reached its bound and were not kept
};

struct InterviewSessionEvent {
  std::int64_t sequence = 0;
  std::string type;
  std::string speaker;
  std::string text;
  std::string occurred_at;  // occurredAt
};

// Answer of read_interview_session: the session and its events in order.
struct InterviewSessionTranscript {
  InterviewSession session;
  std::vector<InterviewSessionEvent> events;
};

const json::StructSpec<InterviewSessionInput>& json_struct(json::Tag<InterviewSessionInput>);
const json::StructSpec<InterviewSessionEventInput>& json_struct(json::Tag<InterviewSessionEventInput>);
const json::StructSpec<InterviewSession>& json_struct(json::Tag<InterviewSession>);
const json::StructSpec<InterviewSessionEvent>& json_struct(json::Tag<InterviewSessionEvent>);
const json::StructSpec<InterviewSessionTranscript>& json_struct(json::Tag<InterviewSessionTranscript>);

}  // namespace tovrin::records
