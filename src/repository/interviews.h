#pragma once
// Scheduled interviews: their own table, a sealed {"favorite","notes"} part.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/inputs.h"
#include "records/types.h"
#include "repository/sqlite.h"

namespace tovrin::repository {

class Repository;

// The checks of a save, in order; the first failure is the message.
Status validate_interview_input(const records::InterviewInput& input);

// The active interviews in text order of their start. Takes the lock.
Result<std::vector<records::Interview>> load_interviews(Repository& repository);
// Of those, in the same order, on the caller's connection: the interviews
// whose start text begins with a day from first_day to last_day
// ("YYYY-MM-DD", compared as text).
Result<std::vector<records::Interview>> load_interviews_starting_between(
    sqlite::Connection& connection, Repository& repository, std::string_view first_day, std::string_view last_day
);

// Body of save_interview: validates, then stores under the lock.
Result<records::Interview> upsert_interview(Repository& repository, const records::InterviewInput& input);

// The storage steps of a save on the caller's connection (and transaction),
// for an input that already passed validate_interview_input.
Result<records::Interview> store_interview(
    sqlite::Connection& connection, Repository& repository, const records::InterviewInput& input, std::string_view now
);

// Body of archive_interview.
Status mark_interview_archived(Repository& repository, std::string_view id);

}  // namespace tovrin::repository
