// Kept live sessions: validation, order, idempotent appends, the bound, the
// sealing of what was said, and what a reopened workspace reads back.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "repository/interview_sessions.h"
#include "repository/interviews.h"
#include "repository/limits.h"
#include "harness/poll.h"
#include "test_support.h"

namespace tovrin::repository {
namespace {

using records::InterviewSessionEventInput;
using records::InterviewSessionInput;
using testing::RepositoryTest;

InterviewSessionEventInput event(std::int64_t sequence, std::string type, std::string speaker, std::string text) {
  return {sequence, std::move(type), std::move(speaker), std::move(text), "2026-03-01T10:00:00Z"};
}

TEST(InterviewSessionValidation, BeginChecksRunInOrder) {
  struct Case {
    InterviewSessionInput input;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {{"a1b2-c3", "i1", "Acme — Engineer"}, nullptr},
      {{"", "i1", "t"}, "Session identifier is invalid"},
      {{"a/b", "i1", "t"}, "Session identifier is invalid"},
      {{std::string(128, 'a'), "i1", "t"}, nullptr},
      {{std::string(129, 'a'), "", ""}, "Session identifier is invalid"},
      {{"s", "", ""}, "interview not found"},
      {{"s", "i1", " \t"}, "Session title must contain 1–80 characters"},
      {{"s", "i1", std::string(80, 'x')}, nullptr},
      {{"s", "i1", std::string(81, 'x')}, "Session title must contain 1–80 characters"},
  };
  for (const Case& c : cases) {
    const Status status = validate_session_input(c.input);
    if (c.message) {
      ASSERT_FALSE(status) << c.input.session_id;
      EXPECT_EQ(status.error(), c.message);
    } else {
      EXPECT_TRUE(status) << status.error();
    }
  }
}

TEST(InterviewSessionValidation, EventChecksRunInOrder) {
  struct Case {
    const char* name;
    InterviewSessionEventInput event;
    const char* message;
  } cases[] = {
      {"transcript", event(1, "transcript", "interviewer", "Tell me about it"), nullptr},
      {"question", event(2, "question", "question", "What is X?"), nullptr},
      {"suggestion", event(3, "suggestion", "assistant", ""), nullptr},
      {"zero sequence", event(0, "transcript", "candidate", "x"), "Session event sequence must be a positive number"},
      {"status line", event(4, "runner_status", "system", "x"),
       "Session event type must be transcript, question or suggestion"},
      {"type in capitals", event(4, "Transcript", "system", "x"),
       "Session event type must be transcript, question or suggestion"},
      {"no speaker", event(4, "transcript", "", "x"), "Session event speaker must contain 1–64 characters"},
      {"long speaker", event(4, "transcript", std::string(65, 's'), "x"),
       "Session event speaker must contain 1–64 characters"},
      {"longest text", event(4, "transcript", "s", std::string(kMaxSessionEventTextBytes, 'x')), nullptr},
      {"text too long", event(4, "transcript", "s", std::string(kMaxSessionEventTextBytes + 1, 'x')),
       "Session event text is longer than 80000 bytes"},
      {"bad time", {4, "transcript", "s", "x", "yesterday"}, "Session event time must be RFC 3339"},
  };
  for (const Case& c : cases) {
    const Status status = validate_session_events({c.event});
    if (c.message) {
      ASSERT_FALSE(status) << c.name;
      EXPECT_EQ(status.error(), c.message) << c.name;
    } else {
      EXPECT_TRUE(status) << c.name << ": " << status.error();
    }
  }
  const std::vector<InterviewSessionEventInput> too_many(
      kMaxSessionEventsPerAppend + 1, event(1, "transcript", "s", "")
  );
  EXPECT_EQ(validate_session_events(too_many).error(), "At most 1000 session events can be kept at once");
}

class InterviewSessions : public RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    records::InterviewInput input;
    input.title = "Platform loop";
    input.stage = "technical";
    input.starts_at = "2026-03-01T10:00:00+01:00";
    input.timezone = "Europe/Paris";
    input.duration_minutes = 45;
    input.status = "scheduled";
    input.assistance_permitted = true;
    interview_id = upsert_interview(*repository, input).value().id;
    input.title = "Other loop";
    other_interview_id = upsert_interview(*repository, input).value().id;
  }

  std::string file_bytes() {
    std::ifstream file(repository->database_path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::ifstream wal(repository->database_path().string() + "-wal", std::ios::binary);
    bytes.append((std::istreambuf_iterator<char>(wal)), std::istreambuf_iterator<char>());
    return bytes;
  }

  std::string interview_id;
  std::string other_interview_id;
};

TEST_F(InterviewSessions, KeepsEventsInOrderOnceAndReadsThemBackAfterReopening) {
  const auto begun = begin_interview_session(*repository, {"s-1", interview_id, "  Acme — Engineer "});
  ASSERT_TRUE(begun) << begun.error();
  EXPECT_EQ(begun->title, "Acme — Engineer");
  EXPECT_FALSE(begun->ended_at);

  ASSERT_TRUE(append_interview_session_events(
      *repository, "s-1",
      {event(3, "transcript", "interviewer", "Tell me about the outage of the billing pipeline"),
       event(5, "question", "question", "What went wrong?")}
  ));
  // A reloaded page reads the bridge from its start: the first two again, then one new.
  const auto appended = append_interview_session_events(
      *repository, "s-1",
      {event(3, "transcript", "interviewer", "Tell me about the outage of the billing pipeline"),
       event(5, "question", "question", "What went wrong?"), event(9, "suggestion", "assistant", "The queue filled.")}
  );
  ASSERT_TRUE(appended) << appended.error();
  EXPECT_EQ(appended->event_count, 3);
  EXPECT_EQ(appended->last_sequence, 9);

  // Beginning again (a reload) answers the same record and keeps its events.
  const auto again = begin_interview_session(*repository, {"s-1", interview_id, "Another title"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->title, "Acme — Engineer");
  EXPECT_EQ(again->event_count, 3);

  // What was said is sealed, never in the file as it was said.
  EXPECT_EQ(file_bytes().find("billing pipeline"), std::string::npos);

  reopen();
  const auto transcript = read_interview_session(*repository, "s-1");
  ASSERT_TRUE(transcript) << transcript.error();
  ASSERT_EQ(transcript->events.size(), 3u);
  EXPECT_EQ(transcript->events[0].text, "Tell me about the outage of the billing pipeline");
  EXPECT_EQ(transcript->events[0].speaker, "interviewer");
  EXPECT_EQ(transcript->events[1].type, "question");
  EXPECT_EQ(transcript->events[2].sequence, 9);
  EXPECT_EQ(transcript->events[2].occurred_at, "2026-03-01T10:00:00Z");
  EXPECT_EQ(
      json::to_text(transcript->session),
      json::to_text(records::InterviewSession{
          "s-1", interview_id, "Acme — Engineer", begun->started_at, std::nullopt, 3, 9, false})
  );
}

TEST_F(InterviewSessions, EndsOnceAndListsAnInterviewsSessionsNewestFirst) {
  ASSERT_TRUE(begin_interview_session(*repository, {"first", interview_id, "One"}));
  ASSERT_TRUE(begin_interview_session(*repository, {"second", interview_id, "Two"}));
  ASSERT_TRUE(begin_interview_session(*repository, {"elsewhere", other_interview_id, "Three"}));
  const auto ended = end_interview_session(*repository, "first");
  ASSERT_TRUE(ended) << ended.error();
  ASSERT_TRUE(ended->ended_at);
  exec("UPDATE interview_sessions SET ended_at='2026-01-01T00:00:00Z' WHERE id='first'");
  EXPECT_EQ(end_interview_session(*repository, "first")->ended_at, "2026-01-01T00:00:00Z");

  const auto listed = list_interview_sessions(*repository, interview_id);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "second");
  EXPECT_EQ((*listed)[1].id, "first");
  EXPECT_TRUE(list_interview_sessions(*repository, "no-such-interview")->empty());
}

TEST_F(InterviewSessions, RefusesWhatDoesNotBelong) {
  ASSERT_TRUE(begin_interview_session(*repository, {"s-1", interview_id, "One"}));
  // The message of a failed answer, "" when it succeeded.
  auto failure = [](const auto& answer) { return answer ? std::string() : answer.error(); };
  struct Case {
    const char* name;
    std::string failure;
    const char* message;
  } cases[] = {
      {"same session, another interview",
       failure(begin_interview_session(*repository, {"s-1", other_interview_id, "One"})),
       "Session belongs to another interview"},
      {"unknown interview", failure(begin_interview_session(*repository, {"s-2", "nope", "One"})),
       "interview not found"},
      {"append to unknown session",
       failure(append_interview_session_events(*repository, "s-9", {event(1, "transcript", "a", "b")})),
       "interview session not found"},
      {"append with a bad id", failure(append_interview_session_events(*repository, "../x", {})),
       "Session identifier is invalid"},
      {"end unknown session", failure(end_interview_session(*repository, "s-9")), "interview session not found"},
      {"read unknown session", failure(read_interview_session(*repository, "s-9")), "interview session not found"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure, c.message) << c.name;
  }
  ASSERT_TRUE(mark_interview_archived(*repository, other_interview_id));
  EXPECT_EQ(begin_interview_session(*repository, {"s-3", other_interview_id, "One"}).error(), "interview not found");
}

TEST_F(InterviewSessions, StopsKeepingAtItsBoundAndSaysSo) {
  ASSERT_TRUE(begin_interview_session(*repository, {"long", interview_id, "Long"}));
  // Events of the largest size: the byte bound is reached before the count.
  const std::string text(kMaxSessionEventTextBytes, 'w');
  const std::int64_t fit = kMaxSessionStoredBytes / static_cast<std::int64_t>(text.size() + 1);
  std::vector<InterviewSessionEventInput> events;
  for (std::int64_t n = 1; n <= fit + 3; ++n) events.push_back(event(n, "transcript", "s", text));
  const auto appended = append_interview_session_events(*repository, "long", events);
  ASSERT_TRUE(appended) << appended.error();
  EXPECT_EQ(appended->event_count, fit);
  EXPECT_TRUE(appended->full);
  EXPECT_EQ(appended->last_sequence, fit + 3);
  // A short line after it is not kept either: no gap in the middle of a record.
  const auto later = append_interview_session_events(*repository, "long", {event(fit + 4, "transcript", "s", "ok")});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->event_count, fit);
  EXPECT_EQ(read_interview_session(*repository, "long")->events.size(), static_cast<std::size_t>(fit));
}

// A desktop that is killed while a session is being kept: every event it had
// handed over is there afterwards, whole and in order, and the record takes
// up again where it stopped.
TEST_F(InterviewSessions, AWriterKilledMidSessionLeavesWhatItHadKept) {
  ASSERT_TRUE(begin_interview_session(*repository, {"killed", interview_id, "Killed"}));
  int progress[2];
  ASSERT_EQ(::pipe(progress), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The writer: one append per event, as a page hands each batch over,
    // saying after each how far it got; it never ends by itself.
    ::close(progress[0]);
    for (std::int64_t n = 1;; ++n) {
      auto kept = append_interview_session_events(
          *repository, "killed", {event(n, "transcript", "interviewer", "line " + std::to_string(n))}
      );
      if (!kept) ::_exit(3);
      const char tick = 'x';
      if (::write(progress[1], &tick, 1) != 1) ::_exit(4);
    }
  }
  ::close(progress[1]);
  ::fcntl(progress[0], F_SETFL, O_NONBLOCK);
  std::int64_t acknowledged = 0;
  const bool enough = testing::poll_until(
      [&] {
        char buffer[64];
        for (ssize_t got; (got = ::read(progress[0], buffer, sizeof buffer)) > 0;) acknowledged += got;
        return acknowledged >= 20;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(5)
  );
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(progress[0]);
  ASSERT_TRUE(enough) << "the writer kept " << acknowledged << " events";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

  reopen();
  const auto transcript = read_interview_session(*repository, "killed");
  ASSERT_TRUE(transcript) << transcript.error();
  EXPECT_FALSE(transcript->session.ended_at);
  ASSERT_GE(static_cast<std::int64_t>(transcript->events.size()), acknowledged);
  EXPECT_EQ(transcript->session.event_count, static_cast<std::int64_t>(transcript->events.size()));
  for (std::size_t i = 0; i < transcript->events.size(); ++i) {
    EXPECT_EQ(transcript->events[i].sequence, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(transcript->events[i].text, "line " + std::to_string(i + 1));
  }
  const std::int64_t next = transcript->session.last_sequence + 1;
  const auto resumed = append_interview_session_events(*repository, "killed", {event(next, "question", "q", "Why?")});
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(resumed->event_count, next);
}

}  // namespace
}  // namespace tovrin::repository
