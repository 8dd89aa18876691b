// The kept answers of list_records: after every kind of write the answer of
// every kind is the text a fresh listing writes.

#include <gtest/gtest.h>

#include "application_commit/claim_support.h"
#include "common/json/decode.h"
#include "records/writers.h"
#include "repository/application_commit.h"
#include "repository/list_answers.h"

namespace tovrin::testing {

using namespace tovrin::repository;
namespace {

const char* const kKinds[] = {
    "application",
    "candidate_profile",
    "application_batch",
    "application_campaign_run",
    "application_target",
    "application_attempt",
    "application_receipt",
    "application_outbox",
    "assessment",
    "document",
    "connector",
    "automation",
    "goal",
    "support_ticket"};

class ListAnswersTest : public RepositoryTest {
 protected:
  // Every kind answered from the kept texts equals a fresh listing.
  void expect_fresh(const std::string& step) {
    SCOPED_TRACE(step);
    for (const char* kind : kKinds) {
      auto kept = repository->list_answers().answer(*repository, kind);
      ASSERT_TRUE(kept) << kept.error();
      auto fresh = load_records_by_kind(*repository, kind);
      ASSERT_TRUE(fresh) << fresh.error();
      EXPECT_EQ(*kept, json::to_text(*fresh)) << kind;
    }
  }

  records::WorkspaceRecord save(const records::WorkspaceRecordInput& input) {
    auto saved = save_workspace_record(*repository, input);
    if (!saved) throw std::runtime_error(saved.error());
    return *saved;
  }
};

records::WorkspaceRecordInput plain(const std::string& kind, const std::string& title) {
  records::WorkspaceRecordInput input;
  input.kind = kind;
  input.title = title;
  input.status = "active";
  input.metadata = json::Value::object({{"n", 1}});
  input.enabled = true;
  return input;
}

TEST_F(ListAnswersTest, EveryWriteGivesTheFreshAnswer) {
  expect_fresh("empty");
  std::vector<records::WorkspaceRecord> saved;
  for (const char* kind : kKinds) {
    // Kinds with checks of their own (profiles, receipts) come by other writes.
    auto stored = save_workspace_record(*repository, plain(kind, std::string(kind) + " one"));
    if (stored) saved.push_back(*stored);
  }
  ASSERT_GE(saved.size(), 10u);
  expect_fresh("one of each kind saved");
  expect_fresh("nothing changed");

  auto again = plain("goal", "goal one, renamed");
  for (const auto& record : saved) {
    if (record.kind == "goal") again.id = record.id;
  }
  save(again);
  expect_fresh("a goal saved again");

  again.metadata = json::Value::object({{"n", 2}});
  again.title = "goal one, renamed";
  save(again);
  expect_fresh("only the sealed part changed");

  ASSERT_TRUE(mark_record_archived(*repository, saved.front().id));
  expect_fresh("an application archived");

  save(target_input("target-1", "prepared"));
  expect_fresh("a target saved");
  ASSERT_TRUE(claim_submission(*repository, target_input("target-1", "awaiting_execution")));
  expect_fresh("the target claimed");
  ASSERT_TRUE(commit_application_records(*repository, verified_result("target-1")));
  expect_fresh("a verified result committed");
  ASSERT_TRUE(commit_application_records(*repository, needs_human_result("target-2")));
  expect_fresh("a hand-off committed");

  // Writers that are not this handle: another process on the same file, and
  // raw edits that leave the update time as it was (an import, a restore).
  {
    auto other = open_repository(data_dir(), secrets);
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(save_workspace_record(**other, plain("assessment", "from another process")));
  }
  expect_fresh("a save by another handle");
  exec("UPDATE workspace_records SET title='edited' WHERE kind='document'");
  expect_fresh("a title edited in place");
  exec(
      "UPDATE workspace_records SET private_payload=(SELECT private_payload FROM workspace_records WHERE "
      "kind='connector') WHERE kind='automation'"
  );
  expect_fresh("a sealed part copied in place");
  exec("UPDATE workspace_records SET archived_at=NULL WHERE kind='application'");
  expect_fresh("an archived record restored");
  exec("DELETE FROM workspace_records WHERE kind='goal'");
  expect_fresh("goals deleted");
  exec("UPDATE workspace_records SET private_payload='not sealed' WHERE kind='document'");
  auto broken = repository->list_answers().answer(*repository, "document");
  auto fresh = load_records_by_kind(*repository, "document");
  ASSERT_FALSE(broken);
  ASSERT_FALSE(fresh);
  EXPECT_EQ(broken.error(), fresh.error());
  EXPECT_EQ(repository->list_answers().answer(*repository, "Goal").error(), "unsupported workspace record kind");
}

}  // namespace
}  // namespace tovrin::testing
