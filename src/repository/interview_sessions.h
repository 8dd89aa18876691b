#pragma once
// Kept live sessions: one record a session with its interview, its events in
// the bridge's order, sealed like every other private text of the workspace.
// The page begins a record when a session starts, hands over each batch of
// events as it arrives, and ends the record when the session stops; a
// record whose desktop ended first simply stays without an end.
//
// Appending is idempotent by the bridge's sequence: an event whose number is
// not above the highest one kept is skipped, so a page that reloads and reads
// the bridge again from its start stores nothing twice. A record holds at
// most kMaxSessionEvents events and kMaxSessionStoredBytes of text; what
// comes after is not kept and the record says so (`full`).

#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/interview_session.h"

namespace tovrin::repository {

class Repository;

// The checks of a begin and of an append, in order; the first failure is the
// message. Neither touches the database.
Status validate_session_input(const records::InterviewSessionInput& input);
Status validate_session_events(const std::vector<records::InterviewSessionEventInput>& events);

// Body of begin_interview_session: the record of a session, created on first
// sight. Beginning a session that is kept already answers it as it is (a
// reloaded page begins again); one kept for another interview is refused.
Result<records::InterviewSession> begin_interview_session(
    Repository& repository, const records::InterviewSessionInput& input
);

// Body of append_interview_session_events: keeps the events that are new, in
// the order given, and answers the record.
Result<records::InterviewSession> append_interview_session_events(
    Repository& repository, std::string_view session_id, const std::vector<records::InterviewSessionEventInput>& events
);

// Body of end_interview_session: stamps the end once; a second end keeps
// the first.
Result<records::InterviewSession> end_interview_session(Repository& repository, std::string_view session_id);

// Body of list_interview_sessions: an interview's sessions, newest first, at
// most kMaxSessionsListed, without their events.
Result<std::vector<records::InterviewSession>> list_interview_sessions(
    Repository& repository, std::string_view interview_id
);

// Body of read_interview_session: one session with its events in order.
Result<records::InterviewSessionTranscript> read_interview_session(Repository& repository, std::string_view session_id);

}  // namespace tovrin::repository
