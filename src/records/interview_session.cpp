#include "records/interview_session.h"

namespace tovrin::records {

using json::field;
using json::kOptional;

const json::StructSpec<InterviewSessionInput>& json_struct(json::Tag<InterviewSessionInput>) {
  using T = InterviewSessionInput;
  static const json::StructSpec<T> spec(
      "InterviewSessionInput",
      {
          field<&T::session_id>("sessionId"),
          field<&T::interview_id>("interviewId"),
          field<&T::title>("title"),
      }
  );
  return spec;
}

const json::StructSpec<InterviewSessionEventInput>& json_struct(json::Tag<InterviewSessionEventInput>) {
  using T = InterviewSessionEventInput;
  static const json::StructSpec<T> spec(
      "InterviewSessionEventInput",
      {
          field<&T::sequence>("sequence"),
          field<&T::type>("type"),
          field<&T::speaker>("speaker"),
          field<&T::text>("text"),
          field<&T::occurred_at>("occurredAt"),
      }
  );
  return spec;
}

const json::StructSpec<InterviewSession>& json_struct(json::Tag<InterviewSession>) {
  using T = InterviewSession;
  static const json::StructSpec<T> spec(
      "InterviewSession",
      {
          field<&T::id>("id"),
          field<&T::interview_id>("interviewId"),
          field<&T::title>("title"),
          field<&T::started_at>("startedAt"),
          field<&T::ended_at>("endedAt", kOptional),
          field<&T::event_count>("eventCount"),
          field<&T::last_sequence>("lastSequence"),
          field<&T::full>("full"),
      }
  );
  return spec;
}

const json::StructSpec<InterviewSessionEvent>& json_struct(json::Tag<InterviewSessionEvent>) {
  using T = InterviewSessionEvent;
  static const json::StructSpec<T> spec(
      "InterviewSessionEvent",
      {
          field<&T::sequence>("sequence"),
          field<&T::type>("type"),
          field<&T::speaker>("speaker"),
          field<&T::text>("text"),
          field<&T::occurred_at>("occurredAt"),
      }
  );
  return spec;
}

const json::StructSpec<InterviewSessionTranscript>& json_struct(json::Tag<InterviewSessionTranscript>) {
  using T = InterviewSessionTranscript;
  static const json::StructSpec<T> spec(
      "InterviewSessionTranscript",
      {
          field<&T::session>("session"),
          field<&T::events>("events"),
      }
  );
  return spec;
}

}  // namespace tovrin::records
