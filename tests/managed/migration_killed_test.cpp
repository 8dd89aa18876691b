// Killed runs: the operation driver runs one migration step on the
// workspace and is SIGKILLed at many moments across it. Whatever moment the
// kill hits, the workspace must stay a whole, readable database, and running
// the step again must finish it or refuse it cleanly.
#include <signal.h>

#include <chrono>
#include <set>

#include "harness/child.h"
#include "harness/poll.h"
#include "managed/migration_support.h"

namespace tovrin::managed::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tovrin::testing::Child;
using tovrin::testing::ChildExit;

constexpr int kKills = 22;
// Passes of trials at most, each aiming across half the span of the last;
// only a run that ends before any kill can reach it exhausts them.
constexpr int kPasses = 8;
constexpr auto kBound = 120s;

struct Finished {
  ChildExit exit;
  std::string out, err;
  std::chrono::milliseconds took{0};
};

class KilledRuns : public MigrationTest {
 protected:
  std::vector<std::string> driver(const std::filesystem::path& data, const std::vector<std::string>& operation) {
    std::vector<std::string> argv = {TOVRIN_OPERATION_DRIVER, data.string()};
    argv.insert(argv.end(), operation.begin(), operation.end());
    return argv;
  }

  Finished run_to_end(const std::vector<std::string>& operation, const std::filesystem::path& data = {}) {
    const auto output = dir.path() / ("run-" + std::to_string(++runs_));
    std::filesystem::create_directories(output);
    const auto started = Clock::now();
    Child child(driver(data.empty() ? data_dir() : data, operation), {.output_dir = output});
    const std::optional<ChildExit> exit = child.wait_for(kBound);
    if (!exit) throw std::runtime_error("the driver did not finish");
    return {
        *exit, child.out(), child.err(), std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)};
  }

  // Lets the driver run until `reached` holds, then kills it when it still
  // runs. Whether the kill hit it.
  template <class Reached>
  bool run_killed_when(const std::vector<std::string>& operation, Reached&& reached) {
    const auto output = dir.path() / ("run-" + std::to_string(++runs_));
    std::filesystem::create_directories(output);
    Child child(driver(data_dir(), operation), {.output_dir = output});
    const bool held = tovrin::testing::poll_until([&] { return !child.running() || reached(); }, kBound, 1ms);
    if (!held) throw std::runtime_error("the driver neither ended nor reached its kill point");
    if (!child.running()) return false;
    child.kill_now();
    return true;
  }

  // Lets the driver run for `delay`, then kills it when it still runs.
  // Whether the kill hit it.
  bool run_killed(const std::vector<std::string>& operation, std::chrono::milliseconds delay) {
    const auto output = dir.path() / ("run-" + std::to_string(++runs_));
    std::filesystem::create_directories(output);
    Child child(driver(data_dir(), operation), {.output_dir = output});
    if (child.wait_for(delay)) return false;
    child.kill_now();
    return true;
  }

  // Kill moments spread evenly across a run that took `whole`, a few past it.
  static std::vector<std::chrono::milliseconds> moments(std::chrono::milliseconds whole) {
    std::vector<std::chrono::milliseconds> out;
    for (int i = 0; i < kKills; ++i) out.push_back(whole * i / (kKills - 2));
    return out;
  }

  // How many kills land depends on how fast the machine runs the step at
  // that moment, not on the code under test: `trial(moment)` runs one kill
  // trial and says whether it landed, and passes go on, each across half the
  // span of the last, until at least half a pass has landed.
  template <class Trial>
  static int trials_until_landed(std::chrono::milliseconds whole, Trial&& trial) {
    int landed = 0;
    for (int pass = 0; pass < kPasses && landed < kKills / 2; ++pass, whole /= 2) {
      for (const auto moment : moments(whole)) landed += trial(moment);
    }
    return landed;
  }

  // The database path holds a whole database and every record reads.
  void expect_whole(const std::set<std::set<std::string>>& allowed_ids) {
    ASSERT_TRUE(std::filesystem::is_regular_file(repository->database_path()));
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(
        scalar("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('workspace_records','managed_migrations')"), "2"
    );
    std::set<std::string> ids;
    for (const char* kind : {"goal", "assessment"}) {
      const auto records = load_records_by_kind(*repository, kind);
      ASSERT_TRUE(records) << records.error();
      for (const auto& record : *records) ids.insert(record.id);
    }
    const auto interviews = load_interviews(*repository);
    ASSERT_TRUE(interviews) << interviews.error();
    for (const auto& interview : *interviews) ids.insert(interview.id);
    const auto settings = load_profile_settings(*repository);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_TRUE(allowed_ids.contains(ids)) << ids.size() << " records read";
  }

  std::set<std::string> fill(int records) {
    std::set<std::string> ids;
    for (int i = 0; i < records; ++i) {
      const std::string id = "goal-" + std::to_string(i);
      save_record(i % 2 ? "goal" : "assessment", id, "Record " + std::to_string(i), std::string(2000, 'x'));
      ids.insert(id);
    }
    for (int i = 0; i < 5; ++i) ids.insert(save_interview("int-" + std::to_string(i), "Round").id);
    records::ProfileSettingsInput settings;
    settings.profile_name = "Ada";
    settings.primary_email = "ada@example.com";
    EXPECT_TRUE(save_profile_settings(*repository, settings));
    return ids;
  }

  int runs_ = 0;
};

TEST_F(KilledRuns, Preparation) {
  const std::set<std::string> ids = fill(150);
  const std::vector<std::string> operation = {"prepare-migration", kWorkspace};
  const Finished measured = run_to_end(operation);
  ASSERT_EQ(measured.exit.shell_status(), 0) << measured.err;
  const int killed = trials_until_landed(measured.took, [&](std::chrono::milliseconds moment) {
    const bool hit = run_killed(operation, moment);
    expect_whole({ids});
    const Finished again = run_to_end(operation);
    EXPECT_EQ(again.exit.shell_status(), 0) << again.err;
    EXPECT_NE(again.out.find(R"("phase":"local_export_verified")"), std::string::npos) << again.out;
    return hit;
  });
  EXPECT_GE(killed, kKills / 2);
  // Every migration that reached its local check passed it.
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM managed_migrations WHERE phase NOT IN ('prepared','local_export_verified')"), "0"
  );
}

TEST_F(KilledRuns, Upload) {
  const std::set<std::string> ids = fill(60);
  const ManagedMigrationStatus local = prepare();
  const auto pristine = dir.path() / "pristine";
  std::filesystem::copy(data_dir(), pristine, std::filesystem::copy_options::recursive);
  // Each kill hits a fresh upload of the same prepared workspace to a
  // service of its own; the rerun then finishes that upload.
  const auto restart = [&] {
    std::filesystem::remove_all(data_dir());
    std::filesystem::copy(pristine, data_dir(), std::filesystem::copy_options::recursive);
    auto fresh = std::make_unique<FakeManagedService>();
    fresh->add_session(kToken, kWorkspace);
    return fresh;
  };
  const auto upload_to = [&](const FakeManagedService& to) {
    return std::vector<std::string>{"upload-migration", local.migration_id, to.base_url(), kConnector};
  };
  auto target = restart();
  const Finished measured = run_to_end(upload_to(*target));
  ASSERT_EQ(measured.exit.shell_status(), 0) << measured.err;
  const std::size_t requests = target->requests().size();
  ASSERT_GT(requests, 1u);

  // Each kill is aimed at the moment the service has seen a given number of
  // the upload's requests, spread over the whole upload, so it lands inside
  // the upload however fast the machine runs it; a trial the driver finishes
  // before the kill reaches it is not counted, and trials go on until enough
  // have landed.
  int killed = 0;
  for (int trial = 0; trial < kPasses * kKills && killed < kKills; ++trial) {
    const std::size_t aim = 1 + trial % kKills * (requests - 1) / kKills;
    target = restart();
    const bool hit = run_killed_when(upload_to(*target), [&] { return target->requests().size() >= aim; });
    killed += hit;
    expect_whole({ids});
    const Finished finished = run_to_end(upload_to(*target));
    ASSERT_EQ(finished.exit.shell_status(), 0) << finished.err;
    EXPECT_NE(finished.out.find(R"("phase":"cloud_roundtrip_verified")"), std::string::npos) << finished.out;
    std::size_t puts = 0;
    for (const auto& request : target->requests()) puts += request.method == "PUT";
    // A kill repeats at most the one request it interrupted.
    EXPECT_LE(puts, local.record_count + (hit ? 1 : 0)) << "killed at request " << aim;
    EXPECT_EQ(target->envelopes(kWorkspace).size(), local.record_count);
  }
  EXPECT_EQ(killed, kKills);
}

TEST_F(KilledRuns, Rollback) {
  const std::set<std::string> before = fill(150);
  std::set<std::string> after = before;
  after.insert("late");
  const auto prepared_with_a_later_save = [&] {
    const ManagedMigrationStatus status = prepare();
    save_record("goal", "late", "Saved after the preparation");
    return status;
  };
  const Finished measured = run_to_end({"rollback-migration", prepared_with_a_later_save().migration_id});
  ASSERT_EQ(measured.exit.shell_status(), 0) << measured.err;

  const int killed = trials_until_landed(measured.took, [&](std::chrono::milliseconds moment) {
    exec("DELETE FROM workspace_records WHERE id='late'");
    const std::string id = prepared_with_a_later_save().migration_id;
    const bool hit = run_killed({"rollback-migration", id}, moment);
    expect_whole({before, after});
    // Whatever the moment, the migration is still there to read: as it was,
    // or rolled back.
    const auto status = load_managed_migration_status(*repository);
    EXPECT_TRUE(status && *status) << (status ? "no migration" : status.error());
    if (!status || !*status) return hit;
    EXPECT_EQ((*status)->migration_id, id);
    const Finished again = run_to_end({"rollback-migration", id});
    if (again.exit.shell_status() == 0) {
      EXPECT_NE((*status)->phase, "rolled_back");
      expect_whole({before});
      EXPECT_NE(again.out.find(R"("phase":"rolled_back")"), std::string::npos) << again.out;
    } else {
      // Refused by its state: the kill came after the snapshot was in place.
      EXPECT_EQ((*status)->phase, "rolled_back");
      EXPECT_EQ(again.exit.shell_status(), 1);
      EXPECT_EQ(again.err, "error: managed migration is not active on this device\n");
      expect_whole({before});
    }
    EXPECT_FALSE(std::filesystem::exists(downgrade_staging_path(repository->database_path())));
    EXPECT_EQ(scalar_in(kept_database_path(repository->database_path(), id), "PRAGMA integrity_check"), "ok");
    return hit;
  });
  EXPECT_GE(killed, kKills / 2);
}

}  // namespace
}  // namespace tovrin::managed::testing
