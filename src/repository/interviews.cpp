#include "repository/interviews.h"

#include <algorithm>

#include "common/random.h"
#include "common/text.h"
#include "common/time.h"
#include "common/url.h"
#include "repository/encryption.h"
#include "repository/limits.h"
#include "records/record_kinds.h"
#include "records/writers.h"
#include "repository/managed_sync.h"
#include "repository/side_write.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"

namespace tovrin::repository {
namespace {

constexpr std::string_view kInterview = records::entity_kind::interview;

using records::Interview;
using records::InterviewInput;

constexpr std::string_view kStages[] = {"screening", "technical",  "system-design", "managerial",
                                        "hr",        "assessment", "other"};
constexpr std::string_view kStatuses[] = {"scheduled", "preparing", "ready", "completed", "cancelled"};

const std::vector<std::int64_t>& reminder_offsets() {
  static const std::vector<std::int64_t> offsets = {1440, 60, 10};
  return offsets;
}

template <std::size_t N>
bool one_of(const std::string_view (&values)[N], std::string_view value) {
  return std::find(std::begin(values), std::end(values), value) != std::end(values);
}

bool valid_meeting_url(std::string_view trimmed) {
  if (trimmed.empty()) return true;
  auto url = parse_url(trimmed);
  return url && (url->scheme() == "http" || url->scheme() == "https") && url->has_host() && !url->hostname().empty();
}

Result<Interview> read_interview_row(const sqlite::Statement& row, Repository& repository) {
  Interview interview;
  interview.id = TRY(row.text(0));
  interview.title = TRY(row.text(1));
  interview.company = TRY(row.text(2));
  interview.role = TRY(row.text(3));
  interview.stage = TRY(row.text(4));
  interview.starts_at = TRY(row.text(5));
  interview.timezone = TRY(row.text(6));
  interview.duration_minutes = static_cast<std::uint16_t>(TRY(row.integer_in(7, 0, 65535)));
  interview.meeting_url = TRY(row.text(8));
  interview.status = TRY(row.text(9));
  const std::string sealed = TRY(row.text(10));
  interview.assistance_permitted = TRY(row.boolean(11));
  interview.created_at = TRY(row.text(12));
  interview.updated_at = TRY(row.text(13));
  interview.archived_at = TRY(row.optional_text(14));
  const json::Value payload = TRY(decrypt_payload_value(repository, sealed));
  if (payload.is_object()) {
    if (auto notes = payload.find("notes"); notes != payload.end() && notes->is_string()) {
      interview.notes = notes->get<std::string>();
    }
    if (auto favorite = payload.find("favorite"); favorite != payload.end() && favorite->is_boolean()) {
      interview.favorite = favorite->get<bool>();
    }
  }
  interview.reminder_offsets_minutes = reminder_offsets();
  return interview;
}

template <typename... Values>
Result<std::vector<Interview>> load_interviews_where(
    sqlite::Connection& connection, Repository& repository, std::string_view condition, const Values&... values
) {
  sqlite::Statement query = TRY(connection.prepare(
      "SELECT id,title,company,role,stage,starts_at,timezone,duration_minutes,meeting_url,status,private_payload,"
      "assistance_permitted,created_at,updated_at,archived_at FROM interviews WHERE archived_at IS NULL " +
      std::string(condition) + "ORDER BY starts_at"
  ));
  TRY(query.bind_all(values...));
  std::vector<Interview> interviews;
  while (TRY(query.step())) interviews.push_back(TRY(read_interview_row(query, repository)));
  return interviews;
}

}  // namespace

Status validate_interview_input(const InterviewInput& input) {
  if (text::is_blank(input.title) || input.title.size() > kMaxInterviewTitleBytes) {
    return fail("Interview title must contain 1–" + std::to_string(kMaxInterviewTitleBytes) + " characters");
  }
  // The refusal names the field and its limit, so the user knows what to shorten.
  const std::pair<std::string_view, std::size_t> fields[] = {
      {"company", kMaxInterviewCompanyBytes}, {"role", kMaxInterviewRoleBytes}, {"notes", kMaxInterviewNotesBytes}};
  const std::string_view values[] = {input.company, input.role, input.notes};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (values[i].size() > fields[i].second)
      return fail(
          "Interview field length exceeds its limit: " + std::string(fields[i].first) + " holds at most " +
          std::to_string(fields[i].second) + " bytes"
      );
  }
  if (input.duration_minutes < kMinInterviewMinutes || input.duration_minutes > kMaxInterviewMinutes) {
    return fail(
        "Duration must be between " + std::to_string(kMinInterviewMinutes) + " and " +
        std::to_string(kMaxInterviewMinutes) + " minutes"
    );
  }
  if (!time::parse_rfc3339(input.starts_at)) return fail("Interview start time must be RFC 3339");
  if (text::is_blank(input.timezone) || input.timezone.size() > kMaxInterviewTimezoneBytes) {
    return fail("Interview timezone must contain 1–" + std::to_string(kMaxInterviewTimezoneBytes) + " characters");
  }
  if (!one_of(kStages, input.stage)) return fail("Unsupported interview stage");
  if (!one_of(kStatuses, input.status)) return fail("Unsupported interview status");
  if (!valid_meeting_url(text::trim(input.meeting_url))) return fail("Meeting URL must be a valid http or https URL");
  return {};
}

Result<std::vector<Interview>> load_interviews(Repository& repository) {
  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  return load_interviews_where(connection, repository, "");
}

Result<std::vector<Interview>> load_interviews_starting_between(
    sqlite::Connection& connection, Repository& repository, std::string_view first_day, std::string_view last_day
) {
  return load_interviews_where(
      connection, repository, "AND substr(starts_at,1,10) BETWEEN ?1 AND ?2 ", first_day, last_day
  );
}

Result<Interview> store_interview(
    sqlite::Connection& connection, Repository& repository, const InterviewInput& input, std::string_view now
) {
  Interview interview;
  interview.id = input.id ? *input.id : random::uuid_v4();

  sqlite::Statement created = TRY(connection.prepare("SELECT created_at FROM interviews WHERE id=?1"));
  TRY(created.bind_all(interview.id));
  interview.created_at = TRY(created.step()) ? TRY(created.text(0)) : std::string(now);

  interview.title = text::trim_copy(input.title);
  interview.company = text::trim_copy(input.company);
  interview.role = text::trim_copy(input.role);
  interview.stage = input.stage;
  interview.starts_at = input.starts_at;
  interview.timezone = input.timezone;
  interview.duration_minutes = input.duration_minutes;
  interview.meeting_url = text::trim_copy(input.meeting_url);
  interview.status = input.status;
  interview.notes = text::trim_copy(input.notes);
  interview.assistance_permitted = input.assistance_permitted;
  interview.favorite = input.favorite;
  interview.reminder_offsets_minutes = reminder_offsets();
  interview.updated_at = std::string(now);

  const std::string sealed = TRY(encrypt_private_payload(
      repository, json::Value::object({{"favorite", interview.favorite}, {"notes", interview.notes}})
  ));

  sqlite::Statement write = TRY(connection.prepare(
      "INSERT INTO interviews VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,NULL) ON CONFLICT(id) DO UPDATE "
      "SET title=excluded.title,company=excluded.company,role=excluded.role,stage=excluded.stage,"
      "starts_at=excluded.starts_at,timezone=excluded.timezone,duration_minutes=excluded.duration_minutes,"
      "meeting_url=excluded.meeting_url,status=excluded.status,private_payload=excluded.private_payload,"
      "assistance_permitted=excluded.assistance_permitted,updated_at=excluded.updated_at,archived_at=NULL"
  ));
  TRY(write.bind_all(
      interview.id, interview.title, interview.company, interview.role, interview.stage, interview.starts_at,
      interview.timezone, interview.duration_minutes, interview.meeting_url, interview.status, sealed,
      interview.assistance_permitted, interview.created_at, interview.updated_at
  ));
  TRY(write.run());

  TRY(insert_activity_entry(connection, kInterview, interview.id, "saved", "Saved interview: " + interview.title));
  TRY(offer_managed_sync(connection, repository, kInterview, interview.id, "upsert", json::to_value(interview)));
  return interview;
}

Result<Interview> upsert_interview(Repository& repository, const InterviewInput& input) {
  TRY(validate_interview_input(input));
  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  // The row, its activity entry and its sync offer: all or nothing.
  sqlite::Transaction transaction = TRY(sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE"));
  Interview stored = TRY(store_interview(connection, repository, input, time::now_rfc3339()));
  TRY(transaction.commit());
  return stored;
}

Status mark_interview_archived(Repository& repository, std::string_view id) {
  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  sqlite::Transaction transaction = TRY(sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE"));
  // One reading of the clock: the synced document carries the stored time.
  const std::string now = time::now_rfc3339();
  sqlite::Statement update = TRY(connection.prepare("UPDATE interviews SET archived_at=?1,updated_at=?1 WHERE id=?2"));
  TRY(update.bind_all(now, id));
  TRY(update.run());
  if (sqlite3_changes(connection.handle()) == 0) return fail("interview not found");
  TRY(insert_activity_entry(connection, kInterview, id, "archived", "Archived interview"));
  TRY(offer_managed_sync(
      connection, repository, kInterview, id, "archive", json::Value::object({{"archivedAt", now}, {"id", id}})
  ));
  return transaction.commit();
}

}  // namespace tovrin::repository
