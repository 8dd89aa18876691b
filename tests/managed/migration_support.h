#pragma once
// A workspace for the managed migration's tests: a fresh data folder, the
// real Secret Service of the private D-Bus session the test runs in, and the
// fake managed service on 127.0.0.1 with a session for the workspace.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/crypto.h"
#include "harness/fake_managed_service.h"
#include "harness/temp_dir.h"
#include "managed/migration_prepare.h"
#include "managed/migration_rollback.h"
#include "managed/migration_upload.h"
#include "records/inputs.h"
#include "repository/interviews.h"
#include "repository/profile_settings.h"
#include "repository/repository.h"
#include "repository/secret_store.h"
#include "repository/workspace_records.h"

namespace tovrin::managed::testing {

using namespace tovrin::repository;
using tovrin::testing::FakeManagedService;
using tovrin::testing::TempDir;

inline const std::string kWorkspace = "7d444840-9dc0-41c6-9a2e-5cb0a2c8f2b1";
inline const std::string kConnector = "managed-1";
inline const std::string kToken = "session-token-0123456789abcdef";

class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    secrets = make_libsecret_store();
    reopen();
    service.add_session(kToken, kWorkspace);
    ASSERT_TRUE(secrets->save(kConnectorSecretService, kConnector, kToken));
  }

  void reopen() {
    repository.reset();
    auto opened = open_repository(data_dir(), secrets);
    ASSERT_TRUE(opened) << opened.error();
    repository = std::move(*opened);
  }

  std::filesystem::path data_dir() const { return dir.path() / "data"; }
  std::filesystem::path migrations_dir() const { return data_dir() / std::string(kMigrationsFolder); }

  records::WorkspaceRecord save_record(
      const std::string& kind, const std::string& id, const std::string& title, const std::string& notes = ""
  ) {
    records::WorkspaceRecordInput in;
    in.id = id;
    in.kind = kind;
    in.title = title;
    in.status = "active";
    in.notes = notes.empty() ? "private notes of " + id : notes;
    in.metadata = json::Value::object({{"source", id}});
    in.enabled = true;
    auto saved = save_workspace_record(*repository, in);
    if (!saved) throw std::runtime_error(saved.error());
    return *saved;
  }

  records::Interview save_interview(const std::string& id, const std::string& title) {
    records::InterviewInput in;
    in.id = id;
    in.title = title;
    in.company = "Acme";
    in.role = "Engineer";
    in.stage = "technical";
    in.starts_at = "2026-12-20T10:00:00+00:00";
    in.timezone = "UTC";
    in.duration_minutes = 45;
    in.meeting_url = "https://meet.example.com/" + id;
    in.status = "scheduled";
    in.notes = "notes of " + id;
    in.assistance_permitted = true;
    auto saved = upsert_interview(*repository, in);
    if (!saved) throw std::runtime_error(saved.error());
    return *saved;
  }

  // A workspace with something of every kind.
  void fill_workspace() {
    save_interview("int-b", "Second round");
    save_interview("int-a", "First round");
    ASSERT_TRUE(mark_interview_archived(*repository, "int-b"));
    save_record("goal", "goal-1", "Ship");
    save_record("connector", "conn-1", "Mail");
    save_record("goal", "goal-0", "Archived goal");
    ASSERT_TRUE(mark_record_archived(*repository, "goal-0"));
    records::ProfileSettingsInput settings;
    settings.profile_name = "Ada";
    settings.primary_email = "ada@example.com";
    settings.email_aliases = {"a@example.com"};
    ASSERT_TRUE(save_profile_settings(*repository, settings));
  }

  ManagedMigrationStatus prepare(const RemoteRevisions& remote = {}) {
    auto status = export_managed_migration(*repository, kWorkspace, migrations_dir(), remote);
    if (!status) throw std::runtime_error(status.error());
    return *status;
  }

  Result<ManagedMigrationStatus> upload(const std::string& migration_id, const std::string& connector = kConnector) {
    return upload_managed_migration(*repository, access, {migration_id, service.base_url(), connector});
  }

  std::size_t requests(const std::string& method) const {
    std::size_t count = 0;
    for (const auto& request : service.requests()) count += request.method == method;
    return count;
  }

  sqlite::Connection connect(const std::filesystem::path& path) {
    auto connection = open_database_connection(path);
    if (!connection) throw std::runtime_error(connection.error());
    return std::move(*connection);
  }

  // The first column of the first row, as text ("NULL" for null).
  std::string scalar(const std::string& sql) { return scalar_in(repository->database_path(), sql); }
  std::string scalar_in(const std::filesystem::path& database, const std::string& sql) {
    auto connection = connect(database);
    auto statement = connection.prepare(sql);
    if (!statement) throw std::runtime_error(statement.error());
    auto row = statement->step();
    if (!row || !*row) throw std::runtime_error("no row for " + sql);
    if (statement->is_null(0)) return "NULL";
    if (auto text = statement->text(0)) return *text;
    return std::to_string(statement->integer(0).value());
  }
  void exec(const std::string& sql) {
    auto connection = connect(repository->database_path());
    auto done = connection.exec(sql.c_str());
    if (!done) throw std::runtime_error(done.error());
  }

  TempDir dir;
  std::shared_ptr<SecretStore> secrets;
  std::unique_ptr<Repository> repository;
  FakeManagedService service;
  ServiceAccess access;
};

}  // namespace tovrin::managed::testing
