#include "repository/list_answers.h"

#include <cstdint>
#include <vector>

#include "common/crypto.h"
#include "common/json/decode.h"
#include "records/record_kinds.h"
#include "records/writers.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"

namespace tovrin::repository {
namespace {

// Every column of the kind's active rows and their row ids, each value with
// its type and length in front so that no two row sets read alike. Only the
// row ids are sorted; each row is then read by its id (sorted whole, the rows
// would go through the sorter payloads and all, and a scan of the table would
// read every other kind's payloads too).
Result<std::string> rows_digest(sqlite::Connection& connection, std::string_view kind) {
  sqlite::Statement ids =
      TRY(connection.prepare("SELECT rowid FROM workspace_records WHERE kind=?1 AND archived_at IS NULL ORDER BY rowid")
      );
  TRY(ids.bind_all(kind));
  std::vector<std::int64_t> rowids;
  while (TRY(ids.step())) rowids.push_back(TRY(ids.integer(0)));

  sqlite::Statement row = TRY(connection.prepare(
      "SELECT rowid,id,kind,title,subtitle,status,due_at,reference,private_payload,enabled,created_at,updated_at "
      "FROM workspace_records WHERE rowid=?1"
  ));
  sqlite3_stmt* raw = row.handle();
  crypto::Sha256 digest;
  auto feed = [&](int column) {
    const int type = sqlite3_column_type(raw, column);
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(raw, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(raw, column));
    const std::string head = std::to_string(type) + ":" + std::to_string(size) + ":";
    digest.update(head);
    if (bytes) digest.update(std::string_view(bytes, size));
  };
  for (const std::int64_t rowid : rowids) {
    row.reset();
    TRY(row.bind_all(rowid));
    if (!TRY(row.step())) continue;
    for (int column = 0; column < 12; ++column) feed(column);
  }
  return digest.finish_hex();
}

}  // namespace

Result<std::string> RecordListAnswers::answer(Repository& repository, std::string_view kind) {
  TRY(records::check_record_kind(kind));
  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  auto snapshot = TRY(sqlite::Transaction::begin(connection));
  auto digest = rows_digest(connection, kind);
  // The listing itself says what is wrong, in its own words.
  if (!digest) return json::to_text(TRY(load_records_by_kind(connection, repository, kind)));
  std::lock_guard lock(mutex_);
  if (auto kept = kept_.find(kind); kept != kept_.end() && kept->second.digest == *digest) return kept->second.text;
  std::string text = json::to_text(TRY(load_records_by_kind(connection, repository, kind)));
  kept_.insert_or_assign(std::string(kind), Kept{std::move(*digest), text});
  return text;
}

}  // namespace tovrin::repository
