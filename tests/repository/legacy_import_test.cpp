// The one-time import of the legacy vault file at opening.

#include <fstream>

#include "repository/encryption.h"
#include "repository/interviews.h"
#include "test_support.h"

namespace tovrin::repository {
namespace {

std::string vault_interview(std::string id, std::string title, int duration, bool favorite = false) {
  return R"({"id":")" + id + R"(","title":")" + title +
         R"(","company":"Acme","role":"Engineer","stage":"technical","startsAt":"2026-03-01T10:00:00Z",)"
         R"("timezone":"UTC","durationMinutes":)" +
         std::to_string(duration) +
         R"(,"meetingUrl":"","status":"scheduled","notes":"n","assistancePermitted":true,)"
         R"("favorite":)" +
         (favorite ? "true" : "false") +
         R"(,"reminderOffsetsMinutes":[5],"createdAt":"2020-01-01T00:00:00Z","updatedAt":"2020-01-01T00:00:00Z"})";
}

class LegacyImport : public testing::RepositoryTest {
 protected:
  std::filesystem::path vault() const { return data_dir() / "career-vault.v1.enc.json"; }
  std::filesystem::path imported() const { return data_dir() / "career-vault.v1.enc.imported"; }

  void write_vault(const std::string& interviews) {
    const std::string sealed = seal_private_text(*repository, R"({"interviews":[)" + interviews + "]}").value();
    std::ofstream(vault()) << sealed;
  }

  Status reopen_status() {
    repository.reset();
    auto opened = open_repository(data_dir(), secrets);
    if (!opened) return fail(opened.error());
    repository = std::move(*opened);
    return {};
  }
};

TEST_F(LegacyImport, ImportsEveryInterviewOnceThenRenamesTheFile) {
  write_vault(
      vault_interview("i1", " First ", 30, true) + "," + vault_interview("i2", "Second", 45) + "," +
      vault_interview("i1", "First again", 60)
  );
  ASSERT_TRUE(reopen_status());
  EXPECT_FALSE(std::filesystem::exists(vault()));
  EXPECT_TRUE(std::filesystem::exists(imported()));

  const auto listed = load_interviews(*repository).value();
  ASSERT_EQ(listed.size(), 2u);
  const auto& first = listed[0].id == "i1" ? listed[0] : listed[1];
  EXPECT_EQ(first.title, "First again") << "a later entry with the same id updates the row";
  EXPECT_EQ(first.duration_minutes, 60);
  EXPECT_FALSE(first.favorite);
  EXPECT_NE(first.created_at, "2020-01-01T00:00:00Z");
  EXPECT_EQ(
      scalar("SELECT group_concat(summary, '|') FROM (SELECT summary FROM activity_entries ORDER BY occurred_at)"),
      "Saved interview: First|Saved interview: Second|Saved interview: First again"
  );
}

TEST_F(LegacyImport, EmptyListIsImportedAndRenamed) {
  write_vault("");
  ASSERT_TRUE(reopen_status());
  EXPECT_TRUE(std::filesystem::exists(imported()));
}

TEST_F(LegacyImport, UndecodableVaultEndsOpeningWithTheDecoderMessage) {
  std::ofstream(vault()) << seal_private_text(*repository, R"({"interview":[]})").value();
  const Status status = reopen_status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "missing field `interviews` at line 1 column 16");
  EXPECT_TRUE(std::filesystem::exists(vault()));
}

TEST_F(LegacyImport, OneBadEntryImportsNothingAndKeepsTheFile) {
  write_vault(vault_interview("ok", "Fine", 30) + "," + vault_interview("bad", "Broken", 0));
  for (int start = 0; start < 2; ++start) {
    const Status status = reopen_status();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Duration must be between 5 and 1440 minutes");
    EXPECT_TRUE(std::filesystem::exists(vault()));
  }
  auto connection = open_database_connection(data_dir() / "tovrin.sqlite3").value();
  auto count = connection.prepare("SELECT COUNT(*) FROM interviews").value();
  ASSERT_TRUE(count.step().value());
  EXPECT_EQ(count.integer(0).value(), 0);
}

TEST_F(LegacyImport, SkippedWhileInterviewsExistEvenArchived) {
  records::InterviewInput input;
  input.id = "kept";
  input.title = "Kept";
  input.stage = "hr";
  input.status = "ready";
  input.starts_at = "2026-03-01T10:00:00Z";
  input.timezone = "UTC";
  input.duration_minutes = 30;
  ASSERT_TRUE(upsert_interview(*repository, input));
  ASSERT_TRUE(mark_interview_archived(*repository, "kept"));
  write_vault(vault_interview("i1", "First", 30));
  ASSERT_TRUE(reopen_status());
  EXPECT_TRUE(std::filesystem::exists(vault()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM interviews"), "1");
}

TEST_F(LegacyImport, VaultUnderAnotherKeyEndsOpening) {
  write_vault(vault_interview("i1", "First", 30));
  secrets->put("org.tovrin.desktop", "local-data-key-v1", std::string(43, 'A') + "=");
  const Status status = reopen_status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "encrypted value authentication failed");
  EXPECT_TRUE(std::filesystem::exists(vault()));
}

TEST_F(LegacyImport, MissingKeyIsCreatedAndTheVaultThenFails) {
  write_vault(vault_interview("i1", "First", 30));
  ASSERT_TRUE(secrets->remove("org.tovrin.desktop", "local-data-key-v1"));
  const Status status = reopen_status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "encrypted value authentication failed");
  EXPECT_TRUE(secrets->get("org.tovrin.desktop", "local-data-key-v1"));
}

}  // namespace
}  // namespace tovrin::repository
