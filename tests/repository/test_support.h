#pragma once
// A workspace in a fresh temporary directory with an in-memory secret store.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "harness/memory_secret_store.h"
#include "harness/temp_dir.h"
#include "repository/repository.h"
#include "repository/secret_store.h"

namespace tovrin::testing {

using namespace tovrin::repository;

class RepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  // A new Repository on the same directory (a new process, as far as the
  // caches are concerned).
  void reopen() {
    repository.reset();
    auto opened = open_repository(data_dir(), secrets);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    repository = std::move(*opened);
  }

  std::filesystem::path data_dir() const { return dir.path() / "data"; }

  sqlite::Connection connect() {
    auto connection = open_database_connection(repository->database_path());
    if (!connection) throw std::runtime_error(connection.error());
    return std::move(*connection);
  }

  // The first column of the first row of a query, as text ("NULL" for null).
  std::string scalar(const std::string& sql) {
    auto connection = connect();
    auto statement = connection.prepare(sql);
    if (!statement) throw std::runtime_error(statement.error());
    auto row = statement->step();
    if (!row || !*row) throw std::runtime_error("no row for " + sql);
    if (statement->is_null(0)) return "NULL";
    if (auto text = statement->text(0)) return *text;
    return std::to_string(statement->integer(0).value());
  }

  void exec(const std::string& sql) {
    auto connection = connect();
    auto status = connection.exec(sql.c_str());
    if (!status) throw std::runtime_error(status.error());
  }

  TempDir dir;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::unique_ptr<Repository> repository;
};

}  // namespace tovrin::testing
