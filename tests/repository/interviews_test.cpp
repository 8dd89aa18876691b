// Interviews: validation order, storage, listing and archiving.

#include "repository/encryption.h"
#include "repository/interviews.h"
#include "test_support.h"

namespace tovrin::repository {
namespace {

using records::InterviewInput;
using testing::RepositoryTest;

InterviewInput valid_interview() {
  InterviewInput input;
  input.title = "Platform loop";
  input.company = "Acme";
  input.role = "Engineer";
  input.stage = "technical";
  input.starts_at = "2026-03-01T10:00:00+01:00";
  input.timezone = "Europe/Paris";
  input.duration_minutes = 45;
  input.meeting_url = "https://meet.example.com/abc";
  input.status = "scheduled";
  input.notes = "bring questions";
  return input;
}

TEST(InterviewValidation, ChecksRunInOrder) {
  struct Case {
    const char* name;
    void (*change)(InterviewInput&);
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"valid", [](InterviewInput&) {}, nullptr},
      {"blank title", [](InterviewInput& i) { i.title = " \t "; }, "Interview title must contain 1–120 characters"},
      {"40 euro signs",
       [](InterviewInput& i) {
         i.title.clear();
         for (int n = 0; n < 40; ++n) i.title += "\xE2\x82\xAC";
       },
       nullptr},
      {"41 euro signs",
       [](InterviewInput& i) {
         i.title.clear();
         for (int n = 0; n < 41; ++n) i.title += "\xE2\x82\xAC";
       },
       "Interview title must contain 1–120 characters"},
      {"title before duration",
       [](InterviewInput& i) {
         i.title = "";
         i.duration_minutes = 0;
       },
       "Interview title must contain 1–120 characters"},
      {"long company", [](InterviewInput& i) { i.company = std::string(121, 'c'); },
       "Interview field length exceeds its limit: company holds at most 120 bytes"},
      {"long role", [](InterviewInput& i) { i.role = std::string(121, 'r'); },
       "Interview field length exceeds its limit: role holds at most 120 bytes"},
      {"notes at limit", [](InterviewInput& i) { i.notes = std::string(10000, 'n'); }, nullptr},
      {"notes over limit", [](InterviewInput& i) { i.notes = std::string(10001, 'n'); },
       "Interview field length exceeds its limit: notes holds at most 10000 bytes"},
      {"duration 4", [](InterviewInput& i) { i.duration_minutes = 4; }, "Duration must be between 5 and 1440 minutes"},
      {"duration 5", [](InterviewInput& i) { i.duration_minutes = 5; }, nullptr},
      {"duration 1440", [](InterviewInput& i) { i.duration_minutes = 1440; }, nullptr},
      {"duration 1441", [](InterviewInput& i) { i.duration_minutes = 1441; },
       "Duration must be between 5 and 1440 minutes"},
      {"start not RFC 3339", [](InterviewInput& i) { i.starts_at = "2026-03-01 10:00"; },
       "Interview start time must be RFC 3339"},
      {"blank timezone", [](InterviewInput& i) { i.timezone = "  "; },
       "Interview timezone must contain 1–120 characters"},
      {"stage in capitals", [](InterviewInput& i) { i.stage = "HR"; }, "Unsupported interview stage"},
      {"status in capitals", [](InterviewInput& i) { i.status = "Scheduled"; }, "Unsupported interview status"},
      {"blank meeting URL", [](InterviewInput& i) { i.meeting_url = "   "; }, nullptr},
      {"ftp meeting URL", [](InterviewInput& i) { i.meeting_url = "ftp://files.example.com/"; },
       "Meeting URL must be a valid http or https URL"},
      {"not a URL", [](InterviewInput& i) { i.meeting_url = "meet me"; },
       "Meeting URL must be a valid http or https URL"},
  };
  for (const auto& c : cases) {
    InterviewInput input = valid_interview();
    c.change(input);
    const Status status = validate_interview_input(input);
    if (c.message) {
      ASSERT_FALSE(status) << c.name;
      EXPECT_EQ(status.error(), c.message) << c.name;
    } else {
      EXPECT_TRUE(status) << c.name << ": " << status.error();
    }
  }
}

class Interviews : public RepositoryTest {};

TEST_F(Interviews, SaveTrimsWhatItShouldAndKeepsTheRest) {
  InterviewInput input = valid_interview();
  input.title = "  Platform loop  ";
  input.timezone = " Europe/Paris ";
  input.meeting_url = "   ";
  input.notes = "  bring questions \n";
  input.favorite = true;
  const auto saved = upsert_interview(*repository, input);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->title, "Platform loop");
  EXPECT_EQ(saved->timezone, " Europe/Paris ");
  EXPECT_EQ(saved->meeting_url, "");
  EXPECT_EQ(saved->notes, "bring questions");
  EXPECT_EQ(saved->reminder_offsets_minutes, (std::vector<std::int64_t>{1440, 60, 10}));
  EXPECT_EQ(saved->created_at, saved->updated_at);
  EXPECT_FALSE(saved->archived_at);
  EXPECT_EQ(saved->id.size(), 36u);

  const auto listed = load_interviews(*repository);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front(), *saved);
  EXPECT_EQ(scalar("SELECT summary FROM activity_entries"), "Saved interview: Platform loop");
  EXPECT_EQ(scalar("SELECT instr(private_payload, 'bring') FROM interviews"), "0") << "notes are sealed";
}

TEST_F(Interviews, ResaveKeepsCreationAndUnarchives) {
  InterviewInput input = valid_interview();
  input.id = "given-id";
  const auto first = upsert_interview(*repository, input).value();
  EXPECT_EQ(first.id, "given-id");
  ASSERT_TRUE(mark_interview_archived(*repository, "given-id"));
  EXPECT_TRUE(load_interviews(*repository).value().empty());
  input.title = "Renamed";
  const auto second = upsert_interview(*repository, input).value();
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_GT(second.updated_at, first.updated_at);
  const auto listed = load_interviews(*repository).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].title, "Renamed");
}

TEST_F(Interviews, ArchiveTwiceAndUnknownIds) {
  ASSERT_TRUE(upsert_interview(*repository, [] {
    auto i = valid_interview();
    i.id = "x";
    return i;
  }()));
  ASSERT_TRUE(mark_interview_archived(*repository, "x"));
  ASSERT_TRUE(mark_interview_archived(*repository, "x"));
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM activity_entries WHERE action='archived' AND summary='Archived interview'"), "2"
  );
  EXPECT_EQ(scalar("SELECT archived_at=updated_at FROM interviews"), "1");
  EXPECT_EQ(mark_interview_archived(*repository, "nobody").error(), "interview not found");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_entries"), "3");
}

TEST_F(Interviews, ListsInStartTextOrderAndFailsWholeOnOneBadRow) {
  for (const char* start : {"2026-03-02T09:00:00Z", "2026-03-01T09:00:00Z"}) {
    auto input = valid_interview();
    input.starts_at = start;
    input.title = start;
    ASSERT_TRUE(upsert_interview(*repository, input));
  }
  const auto listed = load_interviews(*repository).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].starts_at, "2026-03-01T09:00:00Z");

  exec("UPDATE interviews SET private_payload='{}' WHERE starts_at='2026-03-02T09:00:00Z'");
  EXPECT_EQ(
      load_interviews(*repository).error(), "encrypted value is invalid: missing field `version` at line 1 column 2"
  );
  exec(
      "UPDATE interviews SET private_payload=(SELECT private_payload FROM interviews WHERE "
      "starts_at='2026-03-01T09:00:00Z'), duration_minutes=70000"
  );
  EXPECT_EQ(load_interviews(*repository).error(), "Integer 70000 out of range at index: 7, name: duration_minutes");
}

TEST_F(Interviews, PayloadMembersOfOtherTypesReadAsDefaults) {
  auto input = valid_interview();
  input.favorite = true;
  ASSERT_TRUE(upsert_interview(*repository, input));
  const std::string sealed =
      encrypt_private_payload(*repository, json::Value::object({{"favorite", "yes"}, {"notes", 5}})).value();
  exec("UPDATE interviews SET private_payload='" + sealed + "'");
  const auto listed = load_interviews(*repository).value();
  EXPECT_EQ(listed[0].notes, "");
  EXPECT_FALSE(listed[0].favorite);
}

}  // namespace
}  // namespace tovrin::repository
