// The SQLite layer, the schema and the opening sequence, on real files.

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "repository/schema.h"
#include "repository/sqlite.h"
#include "test_support.h"

namespace tovrin::repository {
namespace {

using testing::RepositoryTest;
using testing::TempDir;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST_F(RepositoryTest, OpeningCreatesMissingParentsOwnerOnly) {
  const auto nested = dir.path() / "a" / "b" / "data";
  auto opened = open_repository(nested, secrets);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_EQ((*opened)->database_path(), nested / "tovrin.sqlite3");
  EXPECT_EQ((*opened)->legacy_vault_path(), nested / "career-vault.v1.enc.json");
  EXPECT_EQ(mode_of(nested / "tovrin.sqlite3"), 0600u);
}

TEST_F(RepositoryTest, OpeningFailsWithTheFileSystemText) {
  const auto file = dir.path() / "plain-file";
  { std::ofstream(file) << "x"; }
  auto opened = open_repository(file / "data", secrets);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("Not a directory"), std::string::npos) << opened.error();
}

TEST_F(RepositoryTest, SecondStartKeepsTheFirstSchemaRow) {
  const std::string first = scalar("SELECT applied_at FROM schema_migrations WHERE version=1");
  reopen();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_migrations"), "1");
  EXPECT_EQ(scalar("SELECT applied_at FROM schema_migrations WHERE version=1"), first);
}

TEST_F(RepositoryTest, SchemaHasEveryTableAndIndex) {
  EXPECT_EQ(
      scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type IN "
             "('table','index') AND name NOT LIKE 'sqlite_%' ORDER BY rowid)"),
      "schema_migrations,interviews,interviews_starts_at_idx,workspace_records,records_kind_due_idx,"
      "activity_entries,activity_time_idx,profile_settings,managed_migrations,managed_migration_outbox,"
      "managed_sync_outbox,interview_sessions,interview_sessions_interview_idx,interview_session_events"
  );
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
}

TEST_F(RepositoryTest, SyncOutboxRefusesUnknownOperationsAndCascades) {
  exec("INSERT INTO managed_migrations VALUES ('m1','w1','prepared','s','m','{}','t',NULL)");
  auto connection = connect();
  auto bad =
      connection.exec("INSERT INTO managed_sync_outbox VALUES ('m1','w1','r1','goal',2,'delete','{}','h',NULL,'t')");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "CHECK constraint failed: operation IN ('upsert','archive')");
  ASSERT_TRUE(
      connection.exec("INSERT INTO managed_sync_outbox VALUES ('m1','w1','r1','goal',2,'upsert','{}','h',NULL,'t');"
                      "INSERT INTO managed_migration_outbox VALUES ('m1','r1','goal',1,'{}','h',NULL);"
                      "DELETE FROM managed_migrations WHERE migration_id='m1';")
  );
  EXPECT_EQ(
      scalar("SELECT (SELECT COUNT(*) FROM managed_sync_outbox)+(SELECT COUNT(*) FROM managed_migration_outbox)"), "0"
  );
}

TEST_F(RepositoryTest, BusyDatabaseFailsWithSqliteTextAfterTheTimeout) {
  auto holder = connect();
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE; INSERT INTO activity_entries VALUES ('a','k','e','x','s','t');"));
  auto writer = connect();
  const auto start = std::chrono::steady_clock::now();
  auto status = writer.exec("INSERT INTO activity_entries VALUES ('b','k','e','x','s','t')");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

TEST(Sqlite, StatementsCheckParameterCountAndColumnTypes) {
  TempDir dir;
  auto connection = open_database_connection(dir.path() / "x.sqlite3");
  ASSERT_TRUE(connection) << connection.error();
  ASSERT_TRUE(connection->exec("CREATE TABLE t (a TEXT, b INTEGER)"));

  auto insert = connection->prepare("INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(insert);
  auto mismatch = insert->bind_all(std::string("only one"));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "statement takes 2 parameters but 1 were given");
  ASSERT_TRUE(insert->bind_all(std::optional<std::string>(), 70000));
  ASSERT_TRUE(insert->run());

  auto select = connection->prepare("SELECT a, b FROM t");
  ASSERT_TRUE(select);
  ASSERT_TRUE(select->step().value());
  EXPECT_EQ(select->optional_text(0).value(), std::nullopt);
  EXPECT_EQ(select->text(0).error(), "Invalid column type Null at index: 0, name: a");
  EXPECT_EQ(select->integer_in(1, 0, 65535).error(), "Integer 70000 out of range at index: 1, name: b");

  auto broken = connection->prepare("SELEC 1");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "near \"SELEC\": syntax error");
}

TEST(Sqlite, TransactionRollsBackWhenDroppedAndKeepsWhenCommitted) {
  TempDir dir;
  auto connection = open_database_connection(dir.path() / "x.sqlite3").value();
  ASSERT_TRUE(connection.exec("CREATE TABLE t (a INTEGER)"));
  {
    auto transaction = sqlite::Transaction::begin(connection).value();
    ASSERT_TRUE(connection.exec("INSERT INTO t VALUES (1)"));
  }
  {
    auto transaction = sqlite::Transaction::begin(connection).value();
    ASSERT_TRUE(connection.exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(transaction.commit());
  }
  auto select = connection.prepare("SELECT group_concat(a) FROM t").value();
  ASSERT_TRUE(select.step().value());
  EXPECT_EQ(select.text(0).value(), "2");
}

}  // namespace
}  // namespace tovrin::repository
