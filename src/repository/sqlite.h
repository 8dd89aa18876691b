#pragma once
// A thin RAII layer over SQLite's C API. Every statement is prepared for the
// call that runs it and takes numbered parameters (?1, ?2, ...); every failure
// is SQLite's own error text, passed through unchanged.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace tovrin::sqlite {

class Statement;

// One open database connection, used by one thread at a time. Closing happens
// when the value is dropped; no connection is pooled.
class Connection {
 public:
  // Opens the file with the given sqlite3_open_v2 flags.
  static Result<Connection> open(const std::filesystem::path& path, int flags);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  // Runs a batch of statements without parameters (sqlite3_exec).
  Status exec(const char* batch);
  Result<Statement> prepare(std::string_view sql);
  Status set_busy_timeout(int milliseconds);

  // SQLite's text for the last failure on this connection.
  std::string last_error() const;
  sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
};

// The message of a failed preparation.
std::string map_prepare_error(sqlite3* db);

// A prepared statement. Bind with bind_all (the count of values must match the
// statement's parameters), then step.
class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  // Binds the values to ?1..?N in order. Accepted values: text (string_view,
  // std::string, const char*), std::optional of text (NULL when empty),
  // integers, bool (0 or 1) and std::nullptr_t (NULL).
  template <typename... Values>
  Status bind_all(const Values&... values) {
    const int expected = sqlite3_bind_parameter_count(stmt_.get());
    if (expected != static_cast<int>(sizeof...(Values))) return parameter_count_mismatch(expected, sizeof...(Values));
    int index = 0;
    Status status;
    [[maybe_unused]] auto bind_next = [&](const auto& value) {
      if (status) status = bind(++index, value);
    };
    (bind_next(values), ...);
    return status;
  }

  // true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring rows (INSERT, UPDATE, ...).
  Status run();
  // Makes the statement ready to be bound and run again (one prepared
  // INSERT for many rows).
  void reset();

  // Column access on the current row. Text and integer readers check the
  // stored type and fail with a message naming the column.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::int64_t> integer(int column) const;
  // An integer column that must lie within [low, high].
  Result<std::int64_t> integer_in(int column, std::int64_t low, std::int64_t high) const;
  Result<bool> boolean(int column) const {
    const std::int64_t value = TRY(integer(column));
    return value != 0;
  }
  bool is_null(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }
  sqlite3_stmt* handle() const { return stmt_.get(); }

 private:
  friend class Connection;
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}

  Status bind(int index, std::string_view text);
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::optional<std::string>& text);
  Status bind(int index, const std::optional<std::string_view>& text);
  Status bind(int index, std::int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, unsigned value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, std::uint16_t value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Status bind(int index, std::nullptr_t);
  Status bind_result(int rc);
  Status parameter_count_mismatch(int expected, std::size_t given) const;
  Status column_type_error(int column, const char* wanted) const;

  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// A transaction on one connection. Dropped without commit it rolls back.
class Transaction {
 public:
  // Runs "BEGIN DEFERRED" (or the given statement).
  static Result<Transaction> begin(Connection& connection, const char* begin_sql = "BEGIN DEFERRED");
  Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Status commit();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

}  // namespace tovrin::sqlite
