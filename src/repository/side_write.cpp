#include "repository/side_write.h"

#include "common/log.h"
#include "repository/repository.h"

#include <sqlite3.h>

#include "repository/managed_sync.h"

namespace tovrin::repository {
namespace {

bool in_transaction(const sqlite::Connection& connection) { return sqlite3_get_autocommit(connection.handle()) == 0; }

}  // namespace

Status run_side_write(sqlite::Connection& connection, const std::function<Status()>& write) {
  const bool had_transaction = in_transaction(connection);
  TRY(connection.exec("SAVEPOINT tovrin_side_write"));
  Status written = write();
  // Without an outer transaction the release is the commit of the side write
  // alone; when it fails, the side write is dropped like any other failure.
  if (written) written = connection.exec("RELEASE tovrin_side_write");
  if (written) return {};
  if (!in_transaction(connection)) {
    // SQLite rolled back everything, the savepoint included. Without an
    // outer transaction that was only the side write itself.
    if (had_transaction) return written;
    return {};
  }
  TRY(connection.exec("ROLLBACK TO tovrin_side_write"));
  TRY(connection.exec("RELEASE tovrin_side_write"));
  return {};
}

Status offer_managed_sync(
    sqlite::Connection& connection, Repository& repository, std::string_view entity_kind, std::string_view record_id,
    std::string_view operation, const json::Value& document
) {
  return run_side_write(connection, [&]() -> Status {
    if (Result<bool> queued = enqueue_managed_sync(connection, repository, entity_kind, record_id, operation, document);
        !queued) {
      // The reason only: the document is the user's data.
      log::warn(
          "tovrin::managed",
          "managed sync envelope was not queued for " + std::string(entity_kind) + ": " + queued.error()
      );
      repository.note_unqueued_sync();
      return fail(queued.error());
    }
    return {};
  });
}

}  // namespace tovrin::repository
