#include "repository/sqlite.h"

#include <string>

namespace tovrin::sqlite {
namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// A write refused because the database was opened read-only says so in
// words of the workspace, not only SQLite's.
std::string error_text(int code, std::string message) {
  if ((code & 0xff) == SQLITE_READONLY) return "the workspace is read-only: " + message;
  return message;
}

std::string error_text(sqlite3* db) { return error_text(sqlite3_extended_errcode(db), sqlite3_errmsg(db)); }

}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 hands back a handle even on failure, except when out of memory.
    return fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  return connection;
}

std::string Connection::last_error() const { return sqlite3_errmsg(db_.get()); }

Status Connection::exec(const char* batch) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_.get(), batch, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(error_text(sqlite3_extended_errcode(db_.get()), std::move(text)));
}

Status Connection::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_.get(), milliseconds) != SQLITE_OK) return fail(last_error());
  return {};
}

std::string map_prepare_error(sqlite3* db) { return sqlite3_errmsg(db); }

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(raw);
  if (rc != SQLITE_OK) return fail(map_prepare_error(db_.get()));
  if (!raw) return fail("statement is empty");
  return statement;
}

Status Statement::bind_result(int rc) {
  if (rc == SQLITE_OK) return {};
  return fail(sqlite3_errmsg(sqlite3_db_handle(stmt_.get())));
}

Status Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT: SQLite copies the text, so callers may pass temporaries.
  return bind_result(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

Status Statement::bind(int index, const std::optional<std::string_view>& text) {
  return text ? bind(index, *text) : bind(index, nullptr);
}

Status Statement::bind(int index, std::int64_t value) {
  return bind_result(sqlite3_bind_int64(stmt_.get(), index, value));
}

Status Statement::bind(int index, std::nullptr_t) { return bind_result(sqlite3_bind_null(stmt_.get(), index)); }

Status Statement::parameter_count_mismatch(int expected, std::size_t given) const {
  return fail(
      "statement takes " + std::to_string(expected) + " parameters but " + std::to_string(given) + " were given"
  );
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error_text(sqlite3_db_handle(stmt_.get())));
}

Status Statement::run() {
  while (TRY(step())) {
  }
  return {};
}

void Statement::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

Status Statement::column_type_error(int column, const char* wanted) const {
  (void)wanted;
  return fail(
      std::string("Invalid column type ") + type_name(sqlite3_column_type(stmt_.get(), column)) +
      " at index: " + std::to_string(column) + ", name: " + sqlite3_column_name(stmt_.get(), column)
  );
}

Result<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT) {
    TRY(column_type_error(column, "Text"));
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  return std::string(data ? data : "", static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return TRY(text(column));
}

Result<std::int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_INTEGER) {
    TRY(column_type_error(column, "Integer"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), column));
}

Result<std::int64_t> Statement::integer_in(int column, std::int64_t low, std::int64_t high) const {
  const std::int64_t value = TRY(integer(column));
  if (value < low || value > high) {
    return fail(
        "Integer " + std::to_string(value) + " out of range at index: " + std::to_string(column) +
        ", name: " + sqlite3_column_name(stmt_.get(), column)
    );
  }
  return value;
}

Result<Transaction> Transaction::begin(Connection& connection, const char* begin_sql) {
  TRY(connection.exec(begin_sql));
  return Transaction(&connection);
}

Transaction::~Transaction() {
  // A failed rollback leaves nothing more to do: the connection is about to be
  // dropped, and closing it rolls back whatever is still open.
  if (connection_) (void)connection_->exec("ROLLBACK");
}

Status Transaction::commit() {
  Connection* connection = std::exchange(connection_, nullptr);
  if (!connection) return fail("transaction is already finished");
  if (auto status = connection->exec("COMMIT"); !status) {
    (void)connection->exec("ROLLBACK");
    return status;
  }
  return {};
}

}  // namespace tovrin::sqlite
