// tovrin-reconcile-receipts end to end: the program runs as a child on a
// prepared data directory, with the data key in a key file.

#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

#include "common/base64.h"
#include "common/bounded_worker.h"
#include "common/json/writer.h"
#include "common/random.h"
#include "common/time.h"
#include "harness/memory_secret_store.h"
#include "repository/test_support.h"
#include "repository/workspace_records.h"

namespace tovrin::testing {

using namespace tovrin::repository;
namespace {

using records::WorkspaceRecord;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

class ReconcileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(random::fill(key));
    write("data.key", base64::encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())) + "\n");
  }

  std::filesystem::path data_dir() const { return dir.path() / "app" / "data"; }
  std::string path(const std::string& name) const { return (dir.path() / name).string(); }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir.path() / name, std::ios::binary | std::ios::trunc) << text;
  }

  // The workspace as the desktop would have it, opened with the same key.
  Repository& workspace() {
    if (!repository) {
      auto opened = open_repository(data_dir(), std::make_shared<MemorySecretStore>(), key);
      if (!opened) throw std::runtime_error(opened.error());
      repository = std::move(*opened);
    }
    return *repository;
  }

  void save_target(
      const std::string& id, json::Value metadata = json::Value::object({{"provider", "greenhouse"}}),
      const std::string& status = "awaiting_execution"
  ) {
    records::WorkspaceRecordInput input;
    input.id = id;
    input.kind = "application_target";
    input.title = "Platform Engineer";
    input.subtitle = "Acme";
    input.status = status;
    input.due_at = "2026-12-20T09:00:00+00:00";
    input.reference = "https://boards.example.com/acme/jobs/" + id;
    input.tags = {"zeta", "hosted-ats", "alpha"};
    input.notes = "Referred by Kim";
    input.metadata = std::move(metadata);
    input.enabled = false;
    auto saved = save_workspace_record(workspace(), input);
    if (!saved) throw std::runtime_error(saved.error());
  }

  std::optional<WorkspaceRecord> load(const std::string& id) {
    auto connection = open_database_connection(workspace().database_path());
    if (!connection) throw std::runtime_error(connection.error());
    auto record = load_record_by_id(*connection, workspace(), id);
    if (!record) throw std::runtime_error(record.error());
    return *record;
  }

  static std::string receipt(
      const std::string& id, const std::string& target_id, const std::string& authority = "Greenhouse",
      const std::string& success = "Thank you for applying!"
  ) {
    return json::to_json(json::Value::object(
        {{"id", id},
         {"targetId", target_id},
         {"authority", authority},
         {"externalReceiptId", ""},
         {"proofUrl", "https://boards.example.com/acme/confirmation"},
         {"successText", success},
         {"receivedAt", "2026-12-01T10:00:00Z"}}
    ));
  }

  ToolRun run(std::vector<std::string> args) {
    proc::Command command;
    command.program = TOVRIN_RECONCILE_PROGRAM;
    command.args = std::move(args);
    auto output = run_bounded_worker(std::move(command), 240, "reconcile");
    if (!output) throw std::runtime_error(output.error());
    return {output->status.code.value_or(-1), output->stdout_bytes, output->stderr_bytes};
  }
  // The usual run: data directory, receipts file, key file.
  ToolRun reconcile(const std::string& receipts_json) {
    write("receipts.json", receipts_json);
    return run({data_dir().string(), path("receipts.json"), path("data.key")});
  }

  // One text of the workspace's application records and its activity count,
  // to compare runs. Without `exact`, the times a run writes are left out.
  std::string contents(bool exact) {
    std::string out;
    for (const char* kind : {"application_target", "application_attempt", "application_receipt", "application"}) {
      auto listed = load_records_by_kind(workspace(), kind);
      if (!listed) throw std::runtime_error(listed.error());
      std::ranges::sort(*listed, {}, &WorkspaceRecord::id);
      for (WorkspaceRecord& record : *listed) {
        if (!exact) {
          record.created_at.clear();
          record.updated_at.clear();
          if (record.metadata.is_object()) record.metadata.erase("executionFinishedAt");
        }
        out += record.id + " " + record.status + " " + record.reference + " " + record.created_at + " " +
               record.updated_at + " " + json::to_json(record.metadata);
        for (const auto& tag : record.tags) out += " #" + tag;
        out += "\n";
      }
    }
    return out + "activity " + std::to_string(scalar("SELECT COUNT(*) FROM activity_entries")) + "\n";
  }

  std::int64_t scalar(const std::string& sql) {
    auto connection = open_database_connection(workspace().database_path());
    if (!connection) throw std::runtime_error(connection.error());
    auto query = connection->prepare(sql);
    if (!query || !query->step().value_or(false)) throw std::runtime_error("no row: " + sql);
    return query->integer(0).value();
  }

  TempDir dir;
  crypto::Key key{};
  std::unique_ptr<Repository> repository;
};

std::string error_line(const std::string& message) { return "Error: \"" + message + "\"\n"; }

// The receipt with its optional externalReceiptId member left out.
std::string without_receipt_id(std::string receipt) {
  const std::string member = R"("externalReceiptId":"",)";
  receipt.erase(receipt.find(member), member.size());
  return receipt;
}

TEST_F(ReconcileTest, ArgumentMessages) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "app-data path is required"},
      {{"app"}, "receipt JSON path is required"},
      {{"app", "r.json", "k", "extra"}, "usage: tovrin-reconcile-receipts APP_DATA RECEIPTS_JSON [KEY_FILE]"},
  };
  for (const auto& c : cases) {
    const ToolRun result = run(c.args);
    EXPECT_EQ(result.status, 1) << c.message;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, error_line(c.message));
  }
}

TEST_F(ReconcileTest, AnEmptyFileCommitsNothingButPreparesTheDatabase) {
  const ToolRun result = reconcile(" [ ]\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "tovrin.sqlite3"));
  EXPECT_EQ(
      std::filesystem::status(data_dir()).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all
  );
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "tovrin.sqlite3.maintenance.lock"));
}

TEST_F(ReconcileTest, CommitsTheFourRecordsOfEachReceipt) {
  save_target("target-1", json::Value::object({{"provider", "greenhouse"}, {"handoffActive", true}, {"lane", "x"}}));
  save_target("target-2");
  const ToolRun result =
      reconcile("[" + receipt("r-1", "target-1") + ",\n" + without_receipt_id(receipt("r-2", "target-2")) + "]");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "reconciled target-1\nreconciled target-2\n");
  EXPECT_EQ(result.err, "");

  const auto attempt = load("attempt-r-1");
  ASSERT_TRUE(attempt);
  EXPECT_EQ(attempt->kind, "application_attempt");
  EXPECT_EQ(attempt->status, "receipt_verified");
  EXPECT_EQ(attempt->title, "Platform Engineer");
  EXPECT_EQ(attempt->subtitle, "Acme");
  EXPECT_EQ(attempt->reference, "https://boards.example.com/acme/jobs/target-1");
  EXPECT_EQ(attempt->tags, (std::vector<std::string>{"hosted-ats", "receipt_verified"}));
  EXPECT_FALSE(attempt->due_at);
  EXPECT_TRUE(attempt->enabled);
  EXPECT_EQ(
      json::to_json(attempt->metadata),
      R"({"approvalId":"receipt-reconciliation-r-1","approvalMode":"receipt_reconciliation",)"
      R"("attemptedAt":"2026-12-01T10:00:00Z","authority":"Greenhouse","handoff":null,"handoffActive":false,)"
      R"("resultState":"receipt_verified","targetId":"target-1"})"
  );

  const auto stored_receipt = load("r-1");
  ASSERT_TRUE(stored_receipt);
  EXPECT_EQ(stored_receipt->kind, "application_receipt");
  EXPECT_EQ(stored_receipt->reference, "https://boards.example.com/acme/confirmation");
  EXPECT_EQ(stored_receipt->tags, (std::vector<std::string>{"authoritative", "Greenhouse"}));
  EXPECT_EQ(stored_receipt->notes, "Thank you for applying!");
  EXPECT_EQ(
      json::to_json(stored_receipt->metadata),
      R"({"approvalId":"receipt-reconciliation-r-1","authority":"Greenhouse","externalReceiptId":"",)"
      R"("id":"r-1","proofUrl":"https://boards.example.com/acme/confirmation",)"
      R"("receivedAt":"2026-12-01T10:00:00Z","successText":"Thank you for applying!","targetId":"target-1"})"
  );

  const auto application = load("application-target-1");
  ASSERT_TRUE(application);
  EXPECT_EQ(application->status, "submitted");
  EXPECT_EQ(application->reference, "https://boards.example.com/acme/confirmation");
  EXPECT_EQ(application->tags, (std::vector<std::string>{"Greenhouse", "alpha", "hosted-ats", "submitted", "zeta"}));
  EXPECT_EQ(application->notes, "Thank you for applying!");
  EXPECT_EQ(
      json::to_json(application->metadata),
      R"({"appliedAt":"2026-12-01T10:00:00Z","approvalId":"receipt-reconciliation-r-1","attemptId":"attempt-r-1",)"
      R"("authoritativeReceiptUrl":"https://boards.example.com/acme/confirmation","handoffActive":true,)"
      R"("lane":"x","provider":"greenhouse","receiptId":"r-1","syncSource":"tovrin_execution",)"
      R"("targetId":"target-1"})"
  );

  const auto target = load("target-1");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->status, "receipt_verified");
  EXPECT_EQ(target->due_at, "2026-12-20T09:00:00+00:00");
  EXPECT_EQ(target->reference, "https://boards.example.com/acme/jobs/target-1");
  EXPECT_EQ(target->tags, (std::vector<std::string>{"alpha", "hosted-ats", "receipt_verified", "zeta"}));
  EXPECT_EQ(target->notes, "Referred by Kim");
  EXPECT_FALSE(target->enabled);
  json::Value metadata = target->metadata;
  ASSERT_TRUE(metadata.contains("executionFinishedAt"));
  EXPECT_TRUE(time::parse_rfc3339(metadata["executionFinishedAt"].get<std::string>()));
  metadata.erase("executionFinishedAt");
  EXPECT_EQ(
      json::to_json(metadata),
      R"({"approvalId":"receipt-reconciliation-r-1","approvalMode":"receipt_reconciliation","handoff":null,)"
      R"("handoffActive":false,"humanReasons":[],"lane":"x","provider":"greenhouse","receiptId":"r-1",)"
      R"("targetId":"target-1"})"
  );
  EXPECT_EQ(load("target-2")->status, "receipt_verified");
  // A receipt without externalReceiptId stores it as the empty text.
  EXPECT_EQ(load("r-2")->metadata["externalReceiptId"], "");
}

TEST_F(ReconcileTest, RunningTheSameFileAgainSucceedsAndLeavesTheReceiptAsStored) {
  save_target("target-1");
  const std::string file = "[" + receipt("r-1", "target-1") + "]";
  ASSERT_EQ(reconcile(file).status, 0);
  const WorkspaceRecord first = *load("r-1");
  const ToolRun again = reconcile(file);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "reconciled target-1\n");
  EXPECT_EQ(*load("r-1"), first);

  // Another success text under the same receipt id is a different receipt.
  const ToolRun changed = reconcile("[" + receipt("r-1", "target-1", "Greenhouse", "Application received") + "]");
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.out, "");
  EXPECT_EQ(changed.err, error_line("Verified application receipts are immutable"));
  EXPECT_EQ(*load("r-1"), first);
}

// A rerun after a finished or interrupted run must not depend on how often a
// receipt was reconciled: the target then already carries the first run's
// members, which a rewrite would copy into the application.
TEST_F(ReconcileTest, ARerunChangesNothingAndLogsNothing) {
  save_target(
      "target-1",
      json::Value::object(
          {{"provider", "greenhouse"}, {"handoffActive", true}, {"humanReasons", json::Value::array({"CAPTCHA"})}}
      )
  );
  save_target("target-2");
  const std::string file = "[" + receipt("r-1", "target-1") + "," + receipt("r-2", "target-2") + "]";
  ASSERT_EQ(reconcile(file).status, 0);
  const std::string once = contents(true);
  const auto application = load("application-target-1");
  EXPECT_FALSE(application->metadata.contains("approvalMode"));
  EXPECT_EQ(application->metadata["humanReasons"], json::Value::array({"CAPTCHA"}));

  const ToolRun again = reconcile(file);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "reconciled target-1\nreconciled target-2\n");
  EXPECT_EQ(contents(true), once);

  // The same receipt twice in one file is one reconciliation.
  save_target("target-3");
  const std::string before = contents(true);
  ASSERT_EQ(
      reconcile("[" + receipt("r-3", "target-3") + "," + receipt("r-3", "target-3") + "]").out,
      "reconciled target-3\nreconciled target-3\n"
  );
  EXPECT_FALSE(load("application-target-3")->metadata.contains("approvalMode"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_entries"), std::stoll(before.substr(before.rfind(' ') + 1)) + 4);
}

class ReconcileKilledRuns : public ReconcileTest {
 protected:
  // Killed at seeded random points (trials first_trial.. of one seeded
  // series), the tool leaves a whole database and each receipt all or
  // nothing; a rerun then ends where one clean run ends.
  void expect_killed_runs_whole(int first_trial, int trials) {
    constexpr int kReceipts = 200;
    std::string file = "[";
    for (int i = 0; i < kReceipts; ++i) {
      save_target("target-" + std::to_string(i));
      file += (i ? "," : "") + receipt("r-" + std::to_string(i), "target-" + std::to_string(i));
    }
    write("receipts.json", file + "]");
    repository.reset();
    const std::filesystem::path seeded = dir.path() / "seeded";
    std::filesystem::copy(data_dir(), seeded, std::filesystem::copy_options::recursive);

    const std::vector<std::string> args{data_dir().string(), path("receipts.json"), path("data.key")};
    ASSERT_EQ(run(args).status, 0);
    const std::string clean = contents(false);
    repository.reset();
    std::filesystem::remove_all(data_dir());
    std::filesystem::copy(seeded, data_dir(), std::filesystem::copy_options::recursive);

    // Every range draws the same seeded series of kill points and runs its own
    // share of it, so the trials split across cases are the trials of one run.
    std::mt19937 random(20261214);
    for (int trial = 0; trial < first_trial + trials; ++trial) {
      // Killed somewhere inside the commit after `lines` reported receipts.
      const int lines = std::uniform_int_distribution<int>(1, kReceipts - 1)(random);
      if (trial < first_trial) continue;
      proc::Command command;
      command.program = TOVRIN_RECONCILE_PROGRAM;
      command.args = args;
      command.stderr_mode = proc::Stdio::null;
      auto child = proc::spawn(std::move(command));
      ASSERT_TRUE(child) << child.error();
      const proc::UniqueFd out = child->take_stdout();
      int seen = 0;
      char buffer[4096];
      for (ssize_t n; seen < lines && (n = ::read(out.get(), buffer, sizeof buffer)) > 0;)
        seen += static_cast<int>(std::count(buffer, buffer + n, '\n'));
      ASSERT_TRUE(child->signal(SIGKILL));
      ASSERT_TRUE(child->reap());

      auto connection = open_database_connection(workspace().database_path());
      ASSERT_TRUE(connection);
      auto check = connection->prepare("PRAGMA integrity_check");
      ASSERT_TRUE(check && check->step().value_or(false));
      EXPECT_EQ(check->text(0).value(), "ok");
      std::map<std::string, int> parts;  // per target: how many of its four records reflect the receipt
      for (const char* kind : {"application_target", "application_attempt", "application_receipt", "application"}) {
        const auto listed = load_records_by_kind(workspace(), kind);
        ASSERT_TRUE(listed) << listed.error();
        for (const WorkspaceRecord& record : *listed) {
          if (record.kind == "application_target" && record.status != "receipt_verified") continue;
          std::string target = record.id;
          if (record.kind != "application_target") target = record.metadata["targetId"].get<std::string>();
          ++parts[target];
        }
      }
      for (const auto& [target, count] : parts) EXPECT_EQ(count, 4) << target << " after trial " << trial;
      repository.reset();
    }
    const ToolRun last = run(args);
    ASSERT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(contents(false), clean);
  }
};

// The six kill trials in two cases of three, so two cores share them.
TEST_F(ReconcileKilledRuns, FirstThreeLeaveWholeReceiptsAndARerunFinishesTheJob) { expect_killed_runs_whole(0, 3); }

TEST_F(ReconcileKilledRuns, LastThreeLeaveWholeReceiptsAndARerunFinishesTheJob) { expect_killed_runs_whole(3, 3); }

TEST_F(ReconcileTest, TheFirstFailureStopsTheRunAndKeepsEarlierReceipts) {
  save_target("target-1");
  save_target("target-2", json::Value::object({{"provider", "Lever"}}));
  save_target("target-3");
  const ToolRun result = reconcile(
      "[" + receipt("r-1", "target-1") + "," + receipt("r-2", "target-2") + "," + receipt("r-3", "target-3") + "]"
  );
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "reconciled target-1\n");
  EXPECT_EQ(result.err, error_line("Application receipt authority does not match the target provider"));
  EXPECT_EQ(load("target-1")->status, "receipt_verified");
  EXPECT_FALSE(load("r-2"));
  EXPECT_FALSE(load("attempt-r-2"));
  EXPECT_EQ(load("target-2")->status, "awaiting_execution");
  EXPECT_FALSE(load("r-3"));
}

TEST_F(ReconcileTest, ReceiptAndTargetFailures) {
  save_target("archived");
  ASSERT_TRUE(mark_record_archived(workspace(), "archived"));
  save_target("odd", json::Value::array({"provider"}));
  save_target("plain");
  const std::string without_id = without_receipt_id(receipt("r-4", "plain", "Greenhouse", "We will be in touch"));
  const struct {
    const char* name;
    std::string file;
    std::string message;
  } cases[] = {
      {"unknown target", "[" + receipt("r-1", "nobody") + "]", "target nobody was not found"},
      {"archived target", "[" + receipt("r-2", "archived") + "]", "target archived was not found"},
      {"target id differs in case", "[" + receipt("r-2", "PLAIN") + "]", "target PLAIN was not found"},
      {"metadata not an object", "[" + receipt("r-3", "odd") + "]", "target metadata must be an object"},
      {"no receipt id and no confirmation phrase", "[" + without_id + "]",
       "Receipt requires an employer receipt ID or explicit submission confirmation"},
      {"quotes in the message", "[" + receipt("r-5", "say \"hi\"\n") + "]", "target say \\\"hi\\\"\\n was not found"},
  };
  for (const auto& c : cases) {
    const ToolRun result = reconcile(c.file);
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, error_line(c.message)) << c.name;
  }
  EXPECT_EQ(load("plain")->status, "awaiting_execution");
}

TEST_F(ReconcileTest, ReceiptsFileMessages) {
  const struct {
    const char* name;
    std::string file;
    const char* message;
  } cases[] = {
      {"not JSON", "[{", "EOF while parsing an object at line 1 column 2"},
      {"trailing text", "[] []", "trailing characters at line 1 column 4"},
      {"object at top", "{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"wrong element type", "[1]", "invalid type: integer `1`, expected struct VerifiedReceipt at line 1 column 2"},
      {"missing field", R"([{"id":"r","targetId":"t"}])", "missing field `authority` at line 1 column 26"},
      {"duplicate field", R"([{"id":"r","id":"s"}])", "duplicate field `id` at line 1 column 16"},
      {"short array", R"([["r","t","a","","https://x.example/c","s"]])",
       "invalid length 6, expected struct VerifiedReceipt with 7 elements at line 1 column 43"},
      {"long array", R"([["r","t","a","","https://x.example/c","s","2026-01-01T00:00:00Z","x"]])",
       "invalid length 8, expected struct VerifiedReceipt with 7 elements at line 1 column 70"},
      {"not UTF-8 outside a text", "[\xFF]", "expected value at line 1 column 2"},
      {"Latin-1 file", "[{\"id\":\"caf\xE9\",\"targetId\":\"t\"}]", "invalid unicode code point at line 1 column 12"},
  };
  for (const auto& c : cases) {
    const ToolRun result = reconcile(c.file);
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.err, error_line(c.message)) << c.name;
  }
  const ToolRun missing = run({data_dir().string(), path("absent.json"), path("data.key")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, error_line("No such file or directory"));
  // Nothing was opened before the file was read.
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

TEST_F(ReconcileTest, KeyFileMessages) {
  write("receipts.json", "[]");
  std::string short_key(31, 'k');
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"not base64", "not base64!", "maintenance data key is invalid"},
      {"31 bytes", base64::encode(short_key) + "\n", "maintenance data key has the wrong length"},
      {"33 bytes", base64::encode(short_key + "ab"), "maintenance data key has the wrong length"},
  };
  for (const auto& c : cases) {
    write("bad.key", c.text);
    const ToolRun result = run({data_dir().string(), path("receipts.json"), path("bad.key")});
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.err, error_line(c.message)) << c.name;
  }
  const ToolRun missing = run({data_dir().string(), path("receipts.json"), path("absent.key")});
  EXPECT_EQ(missing.err, error_line("No such file or directory"));
}

TEST_F(ReconcileTest, WaitsForTheMaintenanceLockAndHoldsItForItsRun) {
  save_target("target-1");
  write("receipts.json", "[" + receipt("r-1", "target-1") + "]");
  const std::string lock_path = (data_dir() / "tovrin.sqlite3.maintenance.lock").string();
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  proc::Command command;
  command.program = TOVRIN_RECONCILE_PROGRAM;
  command.args = {data_dir().string(), path("receipts.json"), path("data.key")};
  command.stdout_mode = proc::Stdio::null;
  command.stderr_mode = proc::Stdio::null;
  auto child = proc::spawn(std::move(command));
  ASSERT_TRUE(child) << child.error();
  auto early = child->wait_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(early);
  EXPECT_FALSE(early->has_value()) << "the tool ran while the maintenance lock was held";
  EXPECT_EQ(load("target-1")->status, "awaiting_execution");

  ::close(fd);
  auto ended = child->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(ended && ended->has_value());
  EXPECT_EQ((*ended)->code, 0);
  EXPECT_EQ(load("target-1")->status, "receipt_verified");
}

}  // namespace
}  // namespace tovrin::testing
