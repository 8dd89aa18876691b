// The result commit: its checks before the lock, the stored target's state,
// all four records together or none, and the idempotent replay.

#include <gtest/gtest.h>

#include "application_commit/claim_support.h"
#include "common/json/decode.h"
#include "repository/application_commit.h"

namespace tovrin::testing {

using namespace tovrin::repository;
namespace {

using records::ApplicationResultCommitInput;

class CommitTest : public RepositoryTest {
 protected:
  void save(const records::WorkspaceRecordInput& input) {
    auto saved = save_workspace_record(*repository, input);
    if (!saved) throw std::runtime_error(saved.error());
  }

  std::string commit_error(const ApplicationResultCommitInput& input) {
    auto committed = commit_application_records(*repository, input);
    return committed ? "(committed)" : committed.error();
  }

  // Everything a commit can leave behind, as one text to compare.
  std::string snapshot() {
    return scalar(
               "SELECT group_concat(id || ':' || status || ':' || updated_at || ':' || private_payload, '|') FROM "
               "(SELECT * FROM workspace_records ORDER BY id)"
           ) +
           "#" + scalar("SELECT count(*) FROM activity_entries");
  }
};

TEST_F(CommitTest, ChecksBeforeTheLockInOrder) {
  auto with = [](auto change) {
    ApplicationResultCommitInput input = verified_result("target-1");
    change(input);
    return input;
  };
  constexpr const char* kKind = "Application result transaction contains an invalid record kind";
  constexpr const char* kSameTarget = "Application result records must reference the same target";
  constexpr const char* kVerified =
      "Verified application results require a receipt, submitted application and receipt_verified target";
  constexpr const char* kUnverified = "Unverified application results must remain a needs_human handoff";
  const struct {
    const char* name;
    ApplicationResultCommitInput input;
    const char* message;
  } cases[] = {
      {"attempt kind", with([](auto& in) { in.attempt.kind = "application"; }), kKind},
      {"target kind", with([](auto& in) { in.target.kind = "application_attempt"; }), kKind},
      {"receipt kind", with([](auto& in) { in.receipt->kind = "application"; }), kKind},
      {"application kind", with([](auto& in) { in.application->kind = "application_receipt"; }), kKind},
      {"target without id", with([](auto& in) { in.target.id.reset(); }), "Application result target ID is required"},
      {"attempt for another target", with([](auto& in) { in.attempt.metadata["targetId"] = "target-2"; }), kSameTarget},
      {"targetId not a text", with([](auto& in) { in.receipt->metadata["targetId"] = 1; }), kSameTarget},
      {"metadata not an object", with([](auto& in) { in.application->metadata = json::Value::array(); }), kSameTarget},
      // The attempt passes both tests before the target is looked at.
      {"attempt invalid before target mismatch", with([](auto& in) {
         in.attempt.title = "";
         in.target.metadata["targetId"] = "x";
       }),
       "title must contain 1\u2013160 characters"},
      {"receipt fails its check", with([](auto& in) { in.receipt->metadata["successText"] = "We will be in touch"; }),
       "Receipt requires an employer receipt ID or explicit submission confirmation"},
      {"receipt with needs_human target", with([](auto& in) { in.target.status = "needs_human"; }), kVerified},
      {"receipt without application", with([](auto& in) { in.application.reset(); }), kVerified},
      {"application not submitted", with([](auto& in) { in.application->status = "prepared"; }), kVerified},
      {"attempt not verified", with([](auto& in) { in.attempt.status = "needs_human"; }), kVerified},
      {"other authority", with([](auto& in) { in.target.metadata["provider"] = "Lever"; }),
       "Application receipt authority does not match the target provider"},
      {"no receipt but an application", with([](auto& in) {
         in.receipt.reset();
         in.target.status = in.attempt.status = "needs_human";
       }),
       kUnverified},
      {"no receipt, target verified", with([](auto& in) {
         in.receipt.reset();
         in.application.reset();
         in.attempt.status = "needs_human";
       }),
       kUnverified},
  };
  std::filesystem::remove(repository->database_path());
  std::filesystem::create_directory(repository->database_path());
  for (const auto& c : cases) EXPECT_EQ(commit_error(c.input), c.message) << c.name;
}

TEST_F(CommitTest, AuthorityMatchesTheProviderInNormalForm) {
  ApplicationResultCommitInput same = verified_result("target-1", "receipt-1", "Application submitted", "Greenhouse");
  same.target.metadata["provider"] = "greenhouse.";
  EXPECT_EQ(commit_error(same), "(committed)");

  ApplicationResultCommitInput any = verified_result("target-2", "receipt-2", "Application submitted", "Anything");
  EXPECT_EQ(commit_error(any), "(committed)");
}

TEST_F(CommitTest, AVerifiedResultStoresFourRecordsInOrder) {
  save(target_input("target-1", "awaiting_execution"));
  auto committed = commit_application_records(*repository, verified_result("target-1"));
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_FALSE(committed->idempotent);
  ASSERT_EQ(committed->records.size(), 4u);
  EXPECT_EQ(committed->records[0].id, "attempt-receipt-1");
  EXPECT_EQ(committed->records[1].id, "receipt-1");
  EXPECT_EQ(committed->records[2].id, "application-target-1");
  EXPECT_EQ(committed->records[3].id, "target-1");
  for (const auto& record : committed->records) EXPECT_EQ(record.updated_at, committed->records[0].updated_at);
  EXPECT_EQ(scalar("SELECT status FROM workspace_records WHERE id='target-1'"), "receipt_verified");

  // The application record now blocks any new claim of the target.
  save(target_input("target-1", "prepared"));
  auto claim = claim_submission(*repository, target_input("target-1", "awaiting_execution"));
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(), "This target already has a submitted application record");
}

TEST_F(CommitTest, ATargetNotStoredYetIsCreated) {
  auto committed = commit_application_records(*repository, needs_human_result("new-target"));
  ASSERT_TRUE(committed) << committed.error();
  ASSERT_EQ(committed->records.size(), 2u);
  EXPECT_EQ(scalar("SELECT status FROM workspace_records WHERE id='new-target'"), "needs_human");
}

TEST_F(CommitTest, StoredTargetStates) {
  for (const char* status : {"prepared", "qualified", "needs_human", "awaiting_execution", "receipt_verified"}) {
    const std::string id = std::string("ok-") + status;
    save(target_input(id, status));
    EXPECT_EQ(commit_error(verified_result(id, "receipt-" + id)), "(committed)") << status;
  }
  for (const char* status : {"ineligible", "discovered", "submitted", "follow_up_due"}) {
    const std::string id = std::string("refused-") + status;
    save(target_input(id, status));
    const std::string before = snapshot();
    EXPECT_EQ(
        commit_error(verified_result(id, "receipt-" + id)),
        std::string("Target state ") + status + " cannot commit an execution result"
    );
    EXPECT_EQ(snapshot(), before) << status;
  }
}

TEST_F(CommitTest, AVerifiedTargetIsNeverDowngradedToAHandoff) {
  save(target_input("target-1", "awaiting_execution"));
  ASSERT_EQ(commit_error(verified_result("target-1")), "(committed)");
  const std::string before = snapshot();
  EXPECT_EQ(
      commit_error(needs_human_result("target-1")), "Target state receipt_verified cannot commit an execution result"
  );
  EXPECT_EQ(snapshot(), before);
  // A hand-off of a target that is not verified yet is accepted.
  save(target_input("target-2", "awaiting_execution"));
  EXPECT_EQ(commit_error(needs_human_result("target-2")), "(committed)");
}

TEST_F(CommitTest, AnIdenticalVerifiedReceiptReplaysIdempotently) {
  save(target_input("target-1", "awaiting_execution"));
  ASSERT_EQ(commit_error(verified_result("target-1")), "(committed)");
  const std::string receipt_row =
      scalar("SELECT updated_at || private_payload FROM workspace_records WHERE id='receipt-1'");
  const std::string receipt_activity = scalar("SELECT count(*) FROM activity_entries WHERE entity_id='receipt-1'");

  auto replay = commit_application_records(*repository, verified_result("target-1"));
  ASSERT_TRUE(replay) << replay.error();
  EXPECT_TRUE(replay->idempotent);
  ASSERT_EQ(replay->records.size(), 4u);
  EXPECT_EQ(replay->records[1].id, "receipt-1");
  EXPECT_EQ(scalar("SELECT updated_at || private_payload FROM workspace_records WHERE id='receipt-1'"), receipt_row);
  EXPECT_EQ(scalar("SELECT count(*) FROM activity_entries WHERE entity_id='receipt-1'"), receipt_activity);
  EXPECT_EQ(scalar("SELECT count(*) FROM workspace_records WHERE kind='application_receipt'"), "1");
}

TEST_F(CommitTest, AChangedReceiptRollsBackEveryRecordOfTheCommit) {
  save(target_input("target-1", "awaiting_execution"));
  ASSERT_EQ(commit_error(verified_result("target-1")), "(committed)");
  const std::string before = snapshot();
  // The attempt is written before the receipt is refused; it must not remain.
  EXPECT_EQ(
      commit_error(verified_result("target-1", "receipt-1", "Thanks for applying")),
      "Verified application receipts are immutable"
  );
  EXPECT_EQ(snapshot(), before);
}

TEST_F(CommitTest, CommandAnswersTheRecordsAndTheFlag) {
  save(target_input("target-1", "awaiting_execution"));
  auto committed = commit_application_records(*repository, verified_result("target-1"));
  ASSERT_TRUE(committed) << committed.error();
  const std::string first = json::to_text(*committed);
  EXPECT_TRUE(first.starts_with(R"({"records":[{"id":"attempt-receipt-1",)")) << first;
  EXPECT_TRUE(first.ends_with(R"(}],"idempotent":false})")) << first;
  auto replayed = commit_application_records(*repository, verified_result("target-1"));
  ASSERT_TRUE(replayed) << replayed.error();
  const std::string replay = json::to_text(*replayed);
  EXPECT_TRUE(replay.ends_with(R"(}],"idempotent":true})")) << replay;
}

}  // namespace
}  // namespace tovrin::testing

namespace tovrin::testing {
namespace {

TEST_F(CommitTest, ABrokenOperationLockRefusesClaimAndCommitAfterTheirChecks) {
  try {
    auto guard = repository->lock_operation().value();
    throw std::runtime_error("operation ended abnormally");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(commit_error(verified_result("target-1")), "repository lock failed");
  auto claim = claim_submission(*repository, target_input("target-1", "awaiting_execution"));
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(), "repository lock failed");
  // The checks before the lock still answer first.
  ApplicationResultCommitInput mismatched = needs_human_result("target-1");
  mismatched.attempt.metadata["targetId"] = "target-2";
  EXPECT_EQ(commit_error(mismatched), "Application result records must reference the same target");
}

}  // namespace
}  // namespace tovrin::testing
