#include "repository/interview_sessions.h"

#include <algorithm>

#include "common/text.h"
#include "common/time.h"
#include "repository/encryption.h"
#include "repository/limits.h"
#include "repository/repository.h"
#include "repository/sqlite.h"

namespace tovrin::repository {
namespace {

using records::InterviewSession;
using records::InterviewSessionEvent;
using records::InterviewSessionEventInput;
using records::InterviewSessionInput;
using records::InterviewSessionTranscript;

// What a session keeps: what was heard, what was taken for a question and
// the answer given. Partial answers, status lines and permissions are the
// screen's business only.
constexpr std::string_view kKeptTypes[] = {"transcript", "question", "suggestion"};

constexpr std::string_view kSessionColumns =
    "SELECT id,interview_id,title,started_at,ended_at,event_count,last_sequence,full FROM interview_sessions ";

bool valid_session_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxSessionIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

Result<InterviewSession> read_session_row(const sqlite::Statement& row) {
  InterviewSession session;
  session.id = TRY(row.text(0));
  session.interview_id = TRY(row.text(1));
  session.title = TRY(row.text(2));
  session.started_at = TRY(row.text(3));
  session.ended_at = TRY(row.optional_text(4));
  session.event_count = TRY(row.integer_in(5, 0, kMaxSessionEvents));
  session.last_sequence = TRY(row.integer(6));
  session.full = TRY(row.boolean(7));
  return session;
}

// The record of a session on the caller's connection, or none.
Result<std::optional<InterviewSession>> find_session(sqlite::Connection& connection, std::string_view id) {
  sqlite::Statement query = TRY(connection.prepare(std::string(kSessionColumns) + "WHERE id=?1"));
  TRY(query.bind_all(id));
  if (!TRY(query.step())) return std::optional<InterviewSession>();
  return std::optional<InterviewSession>(TRY(read_session_row(query)));
}

Result<InterviewSession> existing_session(sqlite::Connection& connection, std::string_view id) {
  auto session = TRY(find_session(connection, id));
  if (!session) return fail("interview session not found");
  return std::move(*session);
}

std::int64_t kept_bytes(const InterviewSessionEventInput& event) {
  return static_cast<std::int64_t>(event.text.size() + event.speaker.size());
}

}  // namespace

Status validate_session_input(const InterviewSessionInput& input) {
  if (!valid_session_id(input.session_id)) return fail("Session identifier is invalid");
  if (input.interview_id.empty()) return fail("interview not found");
  if (text::is_blank(input.title) || input.title.size() > kMaxSessionTitleBytes) {
    return fail("Session title must contain 1–" + std::to_string(kMaxSessionTitleBytes) + " characters");
  }
  return {};
}

Status validate_session_events(const std::vector<InterviewSessionEventInput>& events) {
  if (events.size() > kMaxSessionEventsPerAppend) {
    return fail("At most " + std::to_string(kMaxSessionEventsPerAppend) + " session events can be kept at once");
  }
  for (const InterviewSessionEventInput& event : events) {
    if (event.sequence < 1) return fail("Session event sequence must be a positive number");
    if (std::find(std::begin(kKeptTypes), std::end(kKeptTypes), event.type) == std::end(kKeptTypes)) {
      return fail("Session event type must be transcript, question or suggestion");
    }
    if (event.speaker.empty() || event.speaker.size() > kMaxSessionSpeakerBytes) {
      return fail("Session event speaker must contain 1–" + std::to_string(kMaxSessionSpeakerBytes) + " characters");
    }
    if (event.text.size() > kMaxSessionEventTextBytes) {
      return fail("Session event text is longer than " + std::to_string(kMaxSessionEventTextBytes) + " bytes");
    }
    if (!time::parse_rfc3339(event.occurred_at)) return fail("Session event time must be RFC 3339");
  }
  return {};
}

Result<InterviewSession> begin_interview_session(Repository& repository, const InterviewSessionInput& input) {
  TRY(validate_session_input(input));
  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  sqlite::Transaction transaction = TRY(sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE"));
  if (auto kept = TRY(find_session(connection, input.session_id))) {
    if (kept->interview_id != input.interview_id) return fail("Session belongs to another interview");
    return std::move(*kept);
  }
  sqlite::Statement interview = TRY(connection.prepare("SELECT 1 FROM interviews WHERE id=?1 AND archived_at IS NULL"));
  TRY(interview.bind_all(input.interview_id));
  if (!TRY(interview.step())) return fail("interview not found");

  InterviewSession session;
  session.id = input.session_id;
  session.interview_id = input.interview_id;
  session.title = text::trim_copy(input.title);
  session.started_at = time::now_rfc3339();
  sqlite::Statement write = TRY(connection.prepare("INSERT INTO interview_sessions VALUES (?1,?2,?3,?4,NULL,0,0,0,0)"));
  TRY(write.bind_all(session.id, session.interview_id, session.title, session.started_at));
  TRY(write.run());
  TRY(transaction.commit());
  return session;
}

Result<InterviewSession> append_interview_session_events(
    Repository& repository, std::string_view session_id, const std::vector<InterviewSessionEventInput>& events
) {
  if (!valid_session_id(session_id)) return fail("Session identifier is invalid");
  TRY(validate_session_events(events));
  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  // The events and the counts that bound them: all or nothing.
  sqlite::Transaction transaction = TRY(sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE"));
  InterviewSession session = TRY(existing_session(connection, session_id));
  sqlite::Statement bytes_query = TRY(connection.prepare("SELECT stored_bytes FROM interview_sessions WHERE id=?1"));
  TRY(bytes_query.bind_all(session_id));
  TRY(bytes_query.step());
  std::int64_t stored_bytes = TRY(bytes_query.integer(0));

  sqlite::Statement insert = TRY(connection.prepare("INSERT INTO interview_session_events VALUES (?1,?2,?3,?4)"));
  for (const InterviewSessionEventInput& event : events) {
    if (event.sequence <= session.last_sequence) continue;
    const std::int64_t size = kept_bytes(event);
    // Once full, nothing more: a record never has a gap in its middle.
    if (session.full || session.event_count >= kMaxSessionEvents || stored_bytes + size > kMaxSessionStoredBytes) {
      session.full = true;
      // Numbered as seen: a reload does not offer the same events again.
      session.last_sequence = event.sequence;
      continue;
    }
    const std::string sealed = TRY(encrypt_private_payload(
        repository,
        json::Value::object(
            {{"occurredAt", event.occurred_at}, {"speaker", event.speaker}, {"text", event.text}, {"type", event.type}}
        )
    ));
    insert.reset();
    TRY(insert.bind_all(session.id, session.event_count, event.sequence, sealed));
    TRY(insert.run());
    session.event_count += 1;
    session.last_sequence = event.sequence;
    stored_bytes += size;
  }
  sqlite::Statement update = TRY(connection.prepare(
      "UPDATE interview_sessions SET event_count=?1,stored_bytes=?2,last_sequence=?3,full=?4 WHERE id=?5"
  ));
  TRY(update.bind_all(session.event_count, stored_bytes, session.last_sequence, session.full, session.id));
  TRY(update.run());
  TRY(transaction.commit());
  return session;
}

Result<InterviewSession> end_interview_session(Repository& repository, std::string_view session_id) {
  if (!valid_session_id(session_id)) return fail("Session identifier is invalid");
  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  sqlite::Statement update =
      TRY(connection.prepare("UPDATE interview_sessions SET ended_at=?1 WHERE id=?2 AND ended_at IS NULL"));
  TRY(update.bind_all(time::now_rfc3339(), session_id));
  TRY(update.run());
  return existing_session(connection, session_id);
}

Result<std::vector<InterviewSession>> list_interview_sessions(Repository& repository, std::string_view interview_id) {
  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  sqlite::Statement query = TRY(connection.prepare(
      std::string(kSessionColumns) + "WHERE interview_id=?1 ORDER BY started_at DESC, rowid DESC LIMIT ?2"
  ));
  TRY(query.bind_all(interview_id, kMaxSessionsListed));
  std::vector<InterviewSession> sessions;
  while (TRY(query.step())) sessions.push_back(TRY(read_session_row(query)));
  return sessions;
}

Result<InterviewSessionTranscript> read_interview_session(Repository& repository, std::string_view session_id) {
  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  InterviewSessionTranscript transcript;
  transcript.session = TRY(existing_session(connection, session_id));
  sqlite::Statement query = TRY(connection.prepare(
      "SELECT sequence,private_payload FROM interview_session_events WHERE session_id=?1 ORDER BY position"
  ));
  TRY(query.bind_all(session_id));
  while (TRY(query.step())) {
    InterviewSessionEvent event;
    event.sequence = TRY(query.integer(0));
    const std::string sealed = TRY(query.text(1));
    const json::Value payload = TRY(decrypt_payload_value(repository, sealed));
    auto text_of = [&payload](const char* key) {
      auto found = payload.find(key);
      return found != payload.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    event.type = text_of("type");
    event.speaker = text_of("speaker");
    event.text = text_of("text");
    event.occurred_at = text_of("occurredAt");
    transcript.events.push_back(std::move(event));
  }
  return transcript;
}

}  // namespace tovrin::repository
