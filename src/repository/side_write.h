#pragma once
// Side writes: writes that ride along with a record change but must never
// fail it, such as offering the change to the managed sync outbox.
//
// Ignoring such a failure is only safe when it leaves nothing behind. A side
// write runs inside a savepoint: when it fails, whatever it wrote is rolled
// back to the savepoint and the caller carries on. Some SQLite failures
// (disk full, I/O errors, an interrupted statement) roll back the whole
// enclosing transaction instead; ignoring those would let the caller's later
// statements run in autocommit and leave half a claim or commit behind, so
// then the side write's failure becomes the caller's.

#include <functional>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"
#include "repository/sqlite.h"

namespace tovrin::repository {

class Repository;

// Runs `write` inside a savepoint on `connection`. Success, or a failed write
// that was rolled back cleanly, yields success; a failure yields an error only
// when the transaction the caller had open is gone (the write's own message)
// or the savepoint itself cannot be handled (SQLite's message).
Status run_side_write(sqlite::Connection& connection, const std::function<Status()>& write);

// enqueue_managed_sync as a side write: its outcome is ignored, its partial
// writes never survive a failure, and a transaction it broke fails the caller.
Status offer_managed_sync(
    sqlite::Connection& connection, Repository& repository, std::string_view entity_kind, std::string_view record_id,
    std::string_view operation, const json::Value& document
);

}  // namespace tovrin::repository
