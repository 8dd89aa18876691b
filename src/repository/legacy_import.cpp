#include "repository/legacy_import.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/time.h"
#include "records/documents.h"
#include "repository/encryption.h"
#include "repository/interviews.h"
#include "repository/repository.h"

namespace tovrin::repository {
namespace {

std::string filesystem_error_text(const char* what, const std::filesystem::path& path, int error) {
  return std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category())).what();
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(filesystem_error_text("cannot read file", path, errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return fail(filesystem_error_text("cannot read file", path, errno));
  return std::move(content).str();
}

Result<std::int64_t> count_interviews(Repository& repository) {
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  sqlite::Statement count = TRY(connection.prepare("SELECT COUNT(*) FROM interviews"));
  TRY(count.bind_all());
  TRY(count.step());
  return TRY(count.integer(0));
}

// The entry's own favorite flag, reminders and times are not carried over:
// the import saves each interview as a save from the page would.
records::InterviewInput input_from(const records::Interview& interview) {
  records::InterviewInput input;
  input.id = interview.id;
  input.title = interview.title;
  input.company = interview.company;
  input.role = interview.role;
  input.stage = interview.stage;
  input.starts_at = interview.starts_at;
  input.timezone = interview.timezone;
  input.duration_minutes = interview.duration_minutes;
  input.meeting_url = interview.meeting_url;
  input.status = interview.status;
  input.notes = interview.notes;
  input.assistance_permitted = interview.assistance_permitted;
  input.favorite = false;
  return input;
}

}  // namespace

Status initialize_repository(Repository& repository) {
  const std::filesystem::path& vault = repository.legacy_vault_path();
  struct stat info {};
  if (::stat(vault.c_str(), &info) != 0) return {};
  if (TRY(count_interviews(repository)) > 0) return {};

  const std::string sealed = TRY(read_file(vault));
  const std::string plaintext = TRY(open_private_text(repository, sealed));
  const records::LegacyVaultData data = TRY(records::parse_legacy_vault_data(plaintext));

  // Every entry is checked before anything is written: a half-imported vault
  // would be skipped at every later start and its remaining entries lost.
  std::vector<records::InterviewInput> inputs;
  inputs.reserve(data.interviews.size());
  for (const auto& interview : data.interviews) {
    inputs.push_back(input_from(interview));
    TRY(validate_interview_input(inputs.back()));
  }

  {
    auto guard = TRY(repository.lock_operation());
    sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
    sqlite::Transaction transaction = TRY(sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE"));
    for (const auto& input : inputs) TRY(store_interview(connection, repository, input, time::now_rfc3339()));
    TRY(transaction.commit());
  }

  std::filesystem::path imported = vault;
  imported.replace_extension("imported");
  if (::rename(vault.c_str(), imported.c_str()) != 0) {
    return fail(filesystem_error_text("cannot rename file", vault, errno));
  }
  return {};
}

}  // namespace tovrin::repository
