// The application claim: its checks before the lock, its database checks
// inside one transaction, and what it stores.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "application_commit/claim_support.h"
#include "common/json/decode.h"
#include "repository/application_commit.h"

namespace tovrin::testing {

using namespace tovrin::repository;
namespace {

using records::WorkspaceRecordInput;

class ClaimTest : public RepositoryTest {
 protected:
  records::WorkspaceRecord save(const WorkspaceRecordInput& input) {
    auto saved = save_workspace_record(*repository, input);
    if (!saved) throw std::runtime_error(saved.error());
    return *saved;
  }

  // A stored target in `status` and the claim the page sends for it.
  WorkspaceRecordInput prepared(const std::string& id, const std::string& status = "prepared") {
    save(target_input(id, status));
    return target_input(id, "awaiting_execution");
  }

  std::string claim_error(const WorkspaceRecordInput& input) {
    auto claimed = claim_submission(*repository, input);
    return claimed ? "(claimed)" : claimed.error();
  }

  std::string count(const std::string& where) {
    return scalar("SELECT count(*) FROM workspace_records WHERE " + where);
  }
};

TEST_F(ClaimTest, ChecksBeforeTheLockRefuseTheInputWithoutTouchingTheDatabase) {
  auto with = [](auto change) {
    WorkspaceRecordInput input = target_input("target-1", "awaiting_execution");
    change(input);
    return input;
  };
  const struct {
    const char* name;
    WorkspaceRecordInput input;
    const char* message;
  } cases[] = {
      {"prepared status", with([](auto& in) { in.status = "prepared"; }),
       "Application submission claims require an awaiting_execution target"},
      {"other kind", with([](auto& in) { in.kind = "application"; }),
       "Application submission claims require an awaiting_execution target"},
      {"blank title", with([](auto& in) { in.title = "  "; }), "title must contain 1\u2013160 characters"},
      {"no id", with([](auto& in) { in.id.reset(); }), "Application submission target ID is required"},
      {"plain http", with([](auto& in) { in.reference = "http://jobs.example.com/acme/123"; }),
       "Application submission requires an authoritative HTTPS role URL"},
      {"https without host", with([](auto& in) { in.reference = "https://"; }),
       "Application submission requires an authoritative HTTPS role URL"},
      {"another scheme", with([](auto& in) { in.reference = "ftp://x/https://a.example"; }),
       "Application submission requires an authoritative HTTPS role URL"},
  };
  // The database file is made unreadable as a database: any access would fail
  // with SQLite's text instead of the check's message.
  std::filesystem::remove(repository->database_path());
  std::filesystem::create_directory(repository->database_path());
  for (const auto& c : cases) EXPECT_EQ(claim_error(c.input), c.message) << c.name;
}

TEST_F(ClaimTest, UpperCaseSchemeAndSurroundingWhiteSpaceStillCountAsHttps) {
  save(target_input("target-1", "qualified", " HTTPS://Jobs.Example.com/acme/123 "));
  auto claimed = claim_submission(
      *repository, target_input("target-1", "awaiting_execution", " HTTPS://Jobs.Example.com/acme/123 ")
  );
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(claimed->target.reference, "HTTPS://Jobs.Example.com/acme/123");
}

TEST_F(ClaimTest, FirstClaimStoresTheTargetAndASecondIsRefused) {
  const WorkspaceRecordInput claim = prepared("target-1");
  auto first = claim_submission(*repository, claim);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->target.status, "awaiting_execution");
  EXPECT_EQ(scalar("SELECT status FROM workspace_records WHERE id='target-1'"), "awaiting_execution");
  EXPECT_EQ(scalar("SELECT count(*) FROM activity_entries WHERE entity_id='target-1' AND action='saved'"), "2");

  EXPECT_EQ(claim_error(claim), "Target state awaiting_execution cannot start a new application submission");
  EXPECT_EQ(scalar("SELECT count(*) FROM activity_entries WHERE entity_id='target-1'"), "2");
}

TEST_F(ClaimTest, StoredTargetRulesInOrder) {
  EXPECT_EQ(claim_error(target_input("missing", "awaiting_execution")), "Application target was not found");

  WorkspaceRecordInput other_kind = target_input("note-1", "prepared");
  other_kind.kind = "application";
  save(other_kind);
  EXPECT_EQ(
      claim_error(target_input("note-1", "awaiting_execution")),
      "Application submission target has an invalid record kind"
  );

  // The hand-off comes before the status: a prepared target with a hand-off is refused.
  save(target_input(
      "handoff-1", "prepared", "https://jobs.example.com/h", "Role", json::Value::object({{"handoffActive", true}})
  ));
  EXPECT_EQ(
      claim_error(target_input("handoff-1", "awaiting_execution", "https://jobs.example.com/h")),
      "This target has an active human handoff; resume its existing tab instead"
  );
  // Only the JSON value true counts.
  save(target_input(
      "handoff-2", "prepared", "https://jobs.example.com/h2", "Role", json::Value::object({{"handoffActive", "true"}})
  ));
  EXPECT_TRUE(
      claim_submission(*repository, target_input("handoff-2", "awaiting_execution", "https://jobs.example.com/h2"))
  );

  for (const char* status : {"needs_human", "receipt_verified", "discovered", "ineligible"}) {
    const std::string id = std::string("state-") + status;
    save(target_input(id, status, "https://jobs.example.com/" + id));
    EXPECT_EQ(
        claim_error(target_input(id, "awaiting_execution", "https://jobs.example.com/" + id)),
        std::string("Target state ") + status + " cannot start a new application submission"
    );
  }
}

TEST_F(ClaimTest, AnActiveApplicationRecordBlocksTheClaimAndAnArchivedOneDoesNot) {
  const WorkspaceRecordInput claim = prepared("target-1");
  WorkspaceRecordInput application = target_input("application-target-1", "submitted");
  application.kind = "application";
  save(application);
  EXPECT_EQ(claim_error(claim), "This target already has a submitted application record");

  ASSERT_TRUE(mark_record_archived(*repository, "application-target-1"));
  EXPECT_TRUE(claim_submission(*repository, claim));
}

TEST_F(ClaimTest, AVerifiedTargetForTheSameRequisitionBlocksTheClaim) {
  const json::Value job = json::Value::object({{"externalJobId", "JOB-77"}});
  save(target_input("verified-1", "receipt_verified", "https://jobs.example.com/acme/123/", "Platform Engineer", job));

  const struct {
    const char* name;
    std::string reference;
    std::string title;
    json::Value metadata;
    bool refused;
  } cases[] = {
      {"same URL up to host case, trailing slash and query", "https://JOBS.example.com/acme/123/?src=x", "Other",
       json::Value::object(), true},
      {"same job id and title in normal form", "https://elsewhere.example.com/9", "platform-ENGINEER!",
       json::Value::object({{"externalJobId", "job 77"}}), true},
      {"same job id, other title and URL", "https://elsewhere.example.com/9", "Data Engineer", job, false},
      {"other job id, same title", "https://elsewhere.example.com/9", "Platform Engineer",
       json::Value::object({{"externalJobId", "JOB-78"}}), false},
      {"same title without a job id", "https://elsewhere.example.com/9", "Platform Engineer", json::Value::object(),
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "candidate-" + std::to_string(++n);
    save(target_input(id, "prepared", c.reference, c.title, c.metadata));
    const std::string error = claim_error(target_input(id, "awaiting_execution", c.reference, c.title, c.metadata));
    EXPECT_EQ(
        error, c.refused ? "Employer requisition already has a verified receipt on target verified-1" : "(claimed)"
    ) << c.name;
  }
}

TEST_F(ClaimTest, TitlesThatNormaliseToNothingStillRefuseTheSameJobId) {
  // The normal form keeps only ASCII letters and digits, so titles in other
  // scripts have empty title keys. Equal keys refuse all the same: the same
  // requisition reached through a job board and through the employer's own
  // link must not be applied to twice.
  const struct {
    const char* name;
    std::string verified_title;
    std::string verified_job;
    std::string claimed_title;
    std::string claimed_job;  // empty: no externalJobId at all
    bool refused;
  } cases[] = {
      {"Chinese, same title", "工程师", "J-9", "工程师", "J-9", true},
      {"Cyrillic, same title", "Инженер", "J-9", "Инженер", "J-9", true},
      {"Arabic, same title, job id in another spelling", "مهندس برمجيات", "J-9", "مهندس برمجيات", "j 9", true},
      {"Greek, same title", "Μηχανικός", "J-9", "Μηχανικός", "J-9", true},
      {"two Japanese titles: both keys empty", "営業マネージャー", "J-9", "ソフトウェアエンジニア", "J-9", true},
      {"Chinese title against a Latin one", "工程师", "J-9", "Engineer", "J-9", false},
      {"Latin letters beside the script keep the titles apart", "工程师 A", "J-9", "工程师 B", "J-9", false},
      {"same title, no job id", "工程师", "J-9", "工程师", "", false},
      {"same title, job ids that normalise to nothing", "工程师", "第九", "工程师", "第九", false},
      {"same title, another job id", "工程师", "J-9", "工程师", "J-10", false},
  };
  auto job = [](const std::string& id) {
    return id.empty() ? json::Value::object() : json::Value::object({{"externalJobId", id}});
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string suffix = std::to_string(++n);
    const std::string verified = "verified-" + suffix;
    const std::string claimed = "target-" + suffix;
    const std::string reference = "https://ats.example.com/" + suffix;
    save(target_input(
        verified, "receipt_verified", "https://board.example.cn/" + suffix, c.verified_title, job(c.verified_job)
    ));
    save(target_input(claimed, "prepared", reference, c.claimed_title, job(c.claimed_job)));
    EXPECT_EQ(
        claim_error(target_input(claimed, "awaiting_execution", reference, c.claimed_title, job(c.claimed_job))),
        c.refused ? "Employer requisition already has a verified receipt on target " + verified : "(claimed)"
    ) << c.name;
    ASSERT_TRUE(mark_record_archived(*repository, verified));
  }
}

TEST_F(ClaimTest, AVerifiedTargetWhosePayloadDoesNotOpenFailsTheClaim) {
  const WorkspaceRecordInput claim = prepared("target-1");
  save(target_input("verified-1", "receipt_verified", "https://jobs.example.com/v"));
  exec(
      "UPDATE workspace_records SET private_payload='{\"version\":1,\"nonce\":\"AAAA\",\"ciphertext\":\"AAAA\"}' "
      "WHERE id='verified-1'"
  );
  EXPECT_NE(claim_error(claim), "(claimed)");
  EXPECT_EQ(scalar("SELECT status FROM workspace_records WHERE id='target-1'"), "prepared");
}

TEST_F(ClaimTest, ClaimingAnArchivedPreparedTargetBringsItBack) {
  const WorkspaceRecordInput claim = prepared("target-1");
  ASSERT_TRUE(mark_record_archived(*repository, "target-1"));
  auto claimed = claim_submission(*repository, claim);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_FALSE(claimed->target.archived_at.has_value());
  EXPECT_EQ(scalar("SELECT archived_at FROM workspace_records WHERE id='target-1'"), "NULL");
}

TEST_F(ClaimTest, AnotherWriterCommittingDuringTheClaimDoesNotFailIt) {
  const WorkspaceRecordInput claim = prepared("target-1");
  // A second connection holds the write lock while the claim starts and
  // commits a verified target for another requisition a moment later. A
  // transaction that read first and asked for the write lock afterwards would
  // find its snapshot stale at that commit and fail at once.
  std::promise<void> writing;
  std::thread writer([&] {
    sqlite::Connection other = connect();
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(
        other.exec("INSERT INTO activity_entries VALUES ('x','automation','a','started','from another process','2026')")
    );
    writing.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(other.exec("COMMIT"));
  });
  writing.get_future().wait();
  auto claimed = claim_submission(*repository, claim);
  writer.join();
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(scalar("SELECT status FROM workspace_records WHERE id='target-1'"), "awaiting_execution");
  EXPECT_EQ(scalar("SELECT count(*) FROM activity_entries WHERE id='x'"), "1");
}

TEST_F(ClaimTest, AnOutboxThatCannotBeReadDoesNotFailTheClaim) {
  const WorkspaceRecordInput claim = prepared("target-1");
  exec("DROP TABLE managed_sync_outbox; DROP TABLE managed_migration_outbox; DROP TABLE managed_migrations");
  auto claimed = claim_submission(*repository, claim);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(scalar("SELECT status FROM workspace_records WHERE id='target-1'"), "awaiting_execution");
}

TEST_F(ClaimTest, CommandAnswersTheStoredTarget) {
  const WorkspaceRecordInput claim = prepared("target-1");
  auto claimed = claim_submission(*repository, claim);
  ASSERT_TRUE(claimed) << claimed.error();
  const std::string answer = json::to_text(*claimed);
  EXPECT_TRUE(answer.starts_with(R"({"target":{"id":"target-1","kind":"application_target",)")) << answer;
  EXPECT_NE(answer.find(R"("status":"awaiting_execution")"), std::string::npos);
  EXPECT_TRUE(answer.ends_with("}}"));

  auto refused = claim_submission(*repository, claim);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Target state awaiting_execution cannot start a new application submission");
}

}  // namespace
}  // namespace tovrin::testing
