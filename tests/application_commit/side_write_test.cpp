// Side writes ride along with a record change: their failure is dropped, but
// never half-written, and never hides a transaction SQLite rolled back.

#include <gtest/gtest.h>

#include "repository/side_write.h"
#include "repository/test_support.h"

namespace tovrin::testing {

using namespace tovrin::repository;
namespace {

class SideWriteTest : public RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    exec("CREATE TABLE notes(text TEXT NOT NULL)");
  }
  static Status insert(sqlite::Connection& connection, const char* text) {
    return connection.exec((std::string("INSERT INTO notes VALUES ('") + text + "')").c_str());
  }
  std::string notes() {
    return scalar("SELECT coalesce(group_concat(text, ','), '') FROM (SELECT text FROM notes ORDER BY rowid)");
  }
};

TEST_F(SideWriteTest, AFailedSideWriteLeavesNothingAndTheTransactionGoesOn) {
  sqlite::Connection connection = connect();
  ASSERT_TRUE(connection.exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(insert(connection, "before"));
  Status side = run_side_write(connection, [&]() -> Status {
    TRY(insert(connection, "half"));
    return fail("outbox failed");
  });
  EXPECT_TRUE(side) << side.error();
  ASSERT_TRUE(insert(connection, "after"));
  ASSERT_TRUE(connection.exec("COMMIT"));
  EXPECT_EQ(notes(), "before,after");
}

TEST_F(SideWriteTest, ASuccessfulSideWriteStaysInTheTransaction) {
  sqlite::Connection connection = connect();
  ASSERT_TRUE(connection.exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(run_side_write(connection, [&] { return insert(connection, "side"); }));
  ASSERT_TRUE(connection.exec("ROLLBACK"));
  EXPECT_EQ(notes(), "");
}

TEST_F(SideWriteTest, ASideWriteThatEndsTheTransactionFailsTheCaller) {
  sqlite::Connection connection = connect();
  ASSERT_TRUE(connection.exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(insert(connection, "claim"));
  // As SQLite does on a full disk or an I/O error: the whole transaction is
  // rolled back under the caller's feet.
  Status side = run_side_write(connection, [&]() -> Status {
    TRY(connection.exec("ROLLBACK"));
    return fail("database or disk is full");
  });
  ASSERT_FALSE(side);
  EXPECT_EQ(side.error(), "database or disk is full");
  EXPECT_EQ(notes(), "");
}

TEST_F(SideWriteTest, OutsideATransactionOnlyTheSideWriteIsUndone) {
  sqlite::Connection connection = connect();
  ASSERT_TRUE(insert(connection, "saved"));
  EXPECT_TRUE(run_side_write(connection, [&]() -> Status {
    TRY(insert(connection, "half"));
    return fail("outbox failed");
  }));
  EXPECT_TRUE(run_side_write(connection, [&]() -> Status {
    TRY(connection.exec("ROLLBACK"));
    return fail("disk I/O error");
  }));
  EXPECT_TRUE(run_side_write(connection, [&] { return insert(connection, "side"); }));
  EXPECT_EQ(notes(), "saved,side");
}

}  // namespace
}  // namespace tovrin::testing
