// Without a key file the tool takes the local data key from the Secret
// Service, as the desktop does. Runs inside a private D-Bus session with its
// own unlocked keyring (with_secret_service.sh).

#include <gtest/gtest.h>

#include <fstream>

#include "common/bounded_worker.h"
#include "common/json/writer.h"
#include "repository/test_support.h"
#include "repository/workspace_records.h"

namespace tovrin::testing {

using namespace tovrin::repository;
namespace {

TEST(ReconcileWithSecretService, UsesTheDesktopsDataKey) {
  TempDir dir;
  const std::filesystem::path data = dir.path() / "data";
  {
    // The desktop's side: its first save creates the key in the keyring.
    auto repository = open_repository(data, make_libsecret_store());
    ASSERT_TRUE(repository) << repository.error();
    records::WorkspaceRecordInput target;
    target.id = "target-1";
    target.kind = "application_target";
    target.title = "Platform Engineer";
    target.status = "awaiting_execution";
    target.reference = "https://boards.example.com/acme/jobs/1";
    target.metadata = json::Value::object();
    target.enabled = true;
    ASSERT_TRUE(save_workspace_record(**repository, target));
  }
  const std::filesystem::path receipts = dir.path() / "receipts.json";
  std::ofstream(receipts) << "["
                          << json::to_json(json::Value::object(
                                 {{"id", "r-1"},
                                  {"targetId", "target-1"},
                                  {"authority", "Greenhouse"},
                                  {"proofUrl", "https://boards.example.com/done"},
                                  {"successText", "Application received"},
                                  {"receivedAt", "2026-12-01T10:00:00Z"}}
                             ))
                          << "]";
  proc::Command command;
  command.program = TOVRIN_RECONCILE_PROGRAM;
  command.args = {data.string(), receipts.string()};
  auto output = run_bounded_worker(std::move(command), 240, "reconcile");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->status.code, 0) << output->stderr_bytes;
  EXPECT_EQ(output->stdout_bytes, "reconciled target-1\n");

  auto repository = open_repository(data, make_libsecret_store());
  ASSERT_TRUE(repository) << repository.error();
  auto verified = load_records_by_kind(**repository, "application_receipt");
  ASSERT_TRUE(verified) << verified.error();
  ASSERT_EQ(verified->size(), 1u);
  EXPECT_EQ((*verified)[0].notes, "Application received");
}

}  // namespace
}  // namespace tovrin::testing
