// Killed saves: the operation driver saves a stream of records into a
// workspace whose migration the service has verified, and is SIGKILLed after
// a different number of answered saves each time. Whatever the kill cut, a
// save is whole or absent: every stored record has its "saved" activity entry
// and its sync envelope, and every save that answered is stored.
#include <chrono>
#include <set>
#include <sstream>

#include "harness/child.h"
#include "harness/poll.h"
#include "managed/migration_support.h"

namespace tovrin::managed::testing {
namespace {

using namespace std::chrono_literals;
using tovrin::testing::Child;
using tovrin::testing::poll_until;

constexpr int kSaves = 40;

class KilledSaves : public MigrationTest {
 protected:
  std::vector<std::string> driver(const std::string& prefix) {
    return {TOVRIN_OPERATION_DRIVER, data_dir().string(), "save-records", prefix, std::to_string(kSaves)};
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The ids of one run's records that the workspace holds.
  std::set<std::string> stored(const std::string& prefix) {
    auto connection = connect(repository->database_path());
    auto rows = connection.prepare("SELECT id FROM workspace_records WHERE id LIKE ?1");
    EXPECT_TRUE(rows && rows->bind_all(prefix + "-%"));
    std::set<std::string> out;
    while (*rows->step()) out.insert(*rows->text(0));
    return out;
  }

  int runs_ = 0;
};

TEST_F(KilledSaves, EverySaveIsWholeOrAbsent) {
  save_record("goal", "goal-1", "Ship");
  const ManagedMigrationStatus local = prepare();
  const auto verified = upload(local.migration_id);
  ASSERT_TRUE(verified) << verified.error();
  // Each activity entry is made slow (a trigger running a large join), so
  // most kills land after a save wrote its row and before its entry is in:
  // the moment a save made of separate commits leaves a record without
  // its entry.
  exec(
      "CREATE TABLE slow_rows(x INTEGER);"
      "INSERT INTO slow_rows WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<1000) "
      "SELECT x FROM c;"
      "CREATE TRIGGER slow_activity BEFORE INSERT ON activity_entries BEGIN "
      "SELECT count(*) FROM slow_rows a, slow_rows b WHERE a.x+b.x<0; END"
  );

  // Killed as soon as the row of save 0, 4, 8, … can be read: a save of
  // separate commits is then inside its slow activity entry, a save of one
  // transaction is past its commit and into the next save's entry.
  std::size_t answered_total = 0;
  std::size_t cut_short = 0;
  for (int after = 0; after < kSaves - 4; after += 4) {
    const std::string prefix = "run" + std::to_string(++runs_);
    const auto output = dir.path() / prefix;
    std::filesystem::create_directories(output);
    Child child(driver(prefix), {.output_dir = output});
    const std::string awaited = prefix + "-" + std::to_string(after);
    ASSERT_TRUE(poll_until([&] { return stored(prefix).contains(awaited) || !child.running(); }, 120s, 1ms));
    child.kill_now();
    EXPECT_EQ(child.err().find("error: "), std::string::npos) << child.err();

    const std::vector<std::string> answered = lines(child.out());
    const std::set<std::string> ids = stored(prefix);
    cut_short += ids.size() < static_cast<std::size_t>(kSaves);
    answered_total += answered.size();
    for (const std::string& id : answered) {
      if (id.ends_with(" saved")) continue;  // the run finished before the kill
      EXPECT_TRUE(ids.contains(id)) << id << " was answered but is not stored";
    }
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
  }
  EXPECT_GT(cut_short, 0u) << "no kill landed inside the stream of saves";
  EXPECT_GT(answered_total, 0u);

  // Across every run: each stored record has exactly one "saved" entry and
  // exactly one sync envelope (revision 2) under the verified migration.
  const std::string runs = "id LIKE 'run%'";
  EXPECT_EQ(
      scalar(
          "SELECT COUNT(*) FROM workspace_records w WHERE " + runs +
          " AND (SELECT COUNT(*) FROM activity_entries a WHERE a.entity_id=w.id AND a.action='saved' "
          "AND a.entity_kind=w.kind)<>1"
      ),
      "0"
  );
  EXPECT_EQ(
      scalar(
          "SELECT COUNT(*) FROM workspace_records w WHERE " + runs +
          " AND (SELECT COUNT(*) FROM managed_sync_outbox s WHERE s.record_id=w.id AND s.entity_kind=w.kind "
          "AND s.revision=2 AND s.migration_id='" +
          local.migration_id + "')<>1"
      ),
      "0"
  );
  // Nothing was written for a save that is not stored.
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM activity_entries a WHERE a.entity_id LIKE 'run%' AND NOT EXISTS "
             "(SELECT 1 FROM workspace_records w WHERE w.id=a.entity_id)"),
      "0"
  );
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM managed_sync_outbox s WHERE s.record_id LIKE 'run%' AND NOT EXISTS "
             "(SELECT 1 FROM workspace_records w WHERE w.id=s.record_id)"),
      "0"
  );
  EXPECT_NE(scalar("SELECT COUNT(*) FROM workspace_records WHERE " + runs), "0");

  // And the service takes them all.
  const auto pushed = upload(local.migration_id);
  ASSERT_TRUE(pushed) << pushed.error();
}

}  // namespace
}  // namespace tovrin::managed::testing
