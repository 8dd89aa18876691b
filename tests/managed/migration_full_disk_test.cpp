// The migration on a small disk of its own (a tmpfs in a private mount
// namespace): a preparation or rollback that runs out of room leaves no
// partial file behind and the workspace keeps working once room is made; a
// file left by a killed run is removed when it is next met; a workspace on a
// read-only disk reads and says it is read-only on the first write.

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "common/regular_file.h"
#include "managed/migration_support.h"

namespace tovrin::managed::testing {
namespace {

constexpr std::size_t kDiskBytes = 8u << 20;

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    names.insert(entry.path().filename().string());
  return names;
}

std::uintmax_t free_bytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uintmax_t>(info.f_bavail) * info.f_bsize;
}

class SmallDisk : public MigrationTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data_dir());
    // The mount is this test process's alone and goes with it.
    if (::unshare(CLONE_NEWNS) != 0)
      GTEST_SKIP() << "no mount namespace of our own (" << std::strerror(errno) << "): the disk cannot be small";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(
            "tovrin-small", data_dir().c_str(), "tmpfs", 0,
            ("size=" + std::to_string(kDiskBytes) + ",mode=0700").c_str()
        ) != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs (" << std::strerror(errno) << ")";
    mounted_ = true;
    MigrationTest::SetUp();
  }

  void TearDown() override {
    repository.reset();
    if (mounted_) ::umount2(data_dir().c_str(), MNT_DETACH);
  }

  // Takes all but `left` bytes of the free room.
  void fill_disk_leaving(std::uintmax_t left) {
    const std::uintmax_t available = free_bytes(data_dir());
    ASSERT_GT(available, left);
    std::ofstream filler(filler_path(), std::ios::binary);
    const std::string block(64 << 10, 'f');
    for (std::uintmax_t written = 0; written + left < available;) {
      const std::uintmax_t n = std::min<std::uintmax_t>(block.size(), available - left - written);
      filler.write(block.data(), static_cast<std::streamsize>(n));
      written += n;
    }
    filler.close();
    ASSERT_LE(free_bytes(data_dir()), left + (64 << 10));
  }

  void free_disk() { std::filesystem::remove(filler_path()); }

  std::filesystem::path filler_path() const { return data_dir() / "filler"; }

  // Records that make the database about `bytes` large.
  void fill_records(std::size_t bytes) {
    for (std::size_t i = 0; i * 4000 < bytes; ++i)
      save_record("goal", "goal-" + std::to_string(i), "Record", std::string(4000, 'x'));
  }

  std::size_t record_count() {
    const auto records = load_records_by_kind(*repository, "goal");
    if (!records) throw std::runtime_error(records.error());
    return records->size();
  }

  bool mounted_ = false;
};

TEST_F(SmallDisk, ARollbackOutOfRoomLeavesNoStagingCopyAndSucceedsOnceThereIsRoom) {
  fill_records(600 << 10);
  const ManagedMigrationStatus local = prepare();
  save_record("goal", "late", "Saved after the preparation");
  const std::size_t records = record_count();
  const auto snapshot_bytes = std::filesystem::file_size(local.snapshot_file);
  fill_disk_leaving(snapshot_bytes / 2);
  const std::uintmax_t free_before = free_bytes(data_dir());

  const auto refused = rollback_managed_migration(*repository, local.migration_id);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("could not stage downgrade snapshot: ")) << refused.error();
  const std::filesystem::path staging = downgrade_staging_path(repository->database_path());
  EXPECT_FALSE(std::filesystem::exists(staging));
  EXPECT_GE(free_bytes(data_dir()) + (64 << 10), free_before) << "the failed rollback kept room";
  EXPECT_EQ(record_count(), records);
  EXPECT_EQ(load_managed_migration_status(*repository).value()->phase, "local_export_verified");

  free_disk();
  const auto rolled = rollback_managed_migration(*repository, local.migration_id);
  ASSERT_TRUE(rolled) << rolled.error();
  EXPECT_EQ(record_count(), records - 1);

  // Again: refused by the migration's state before anything is copied.
  const std::set<std::string> files = names_in(data_dir());
  const std::uintmax_t free_after = free_bytes(data_dir());
  const auto again = rollback_managed_migration(*repository, local.migration_id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "managed migration is not active on this device");
  EXPECT_EQ(names_in(data_dir()), files);
  EXPECT_GE(free_bytes(data_dir()) + (64 << 10), free_after);
}

TEST_F(SmallDisk, APreparationOutOfRoomLeavesNoPartialSnapshot) {
  fill_records(600 << 10);
  const std::size_t records = record_count();
  fill_disk_leaving(std::filesystem::file_size(repository->database_path()) / 4);
  const std::uintmax_t free_before = free_bytes(data_dir());

  const auto refused = export_managed_migration(*repository, kWorkspace, migrations_dir());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(names_in(migrations_dir()).empty()) << *names_in(migrations_dir()).begin();
  EXPECT_GE(free_bytes(data_dir()) + (64 << 10), free_before) << "the failed preparation kept room";
  EXPECT_EQ(record_count(), records);
  EXPECT_FALSE(load_managed_migration_status(*repository).value());

  free_disk();
  const ManagedMigrationStatus local = prepare();
  EXPECT_EQ(
      names_in(migrations_dir()), (std::set<std::string>{
                                      std::filesystem::path(local.snapshot_file).filename().string(),
                                      std::filesystem::path(local.manifest_file).filename().string()})
  );
}

TEST_F(SmallDisk, AReadOnlyWorkspaceReadsAndSaysSoOnTheFirstWrite) {
  fill_records(40 << 10);
  const ManagedMigrationStatus local = prepare();
  const std::size_t records = record_count();
  repository.reset();
  ASSERT_EQ(::mount(nullptr, data_dir().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);

  auto opened = open_repository(data_dir(), secrets);
  ASSERT_TRUE(opened) << opened.error();
  repository = std::move(*opened);
  EXPECT_EQ(record_count(), records);
  EXPECT_EQ(load_managed_migration_status(*repository).value()->migration_id, local.migration_id);

  records::WorkspaceRecordInput in;
  in.id = "new";
  in.kind = "goal";
  in.title = "Not written";
  in.status = "active";
  in.metadata = json::Value::object({});
  in.enabled = true;
  const auto saved = save_workspace_record(*repository, in);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("the workspace is read-only: ")) << saved.error();
  EXPECT_EQ(record_count(), records);
}

// Files a killed run left behind are removed when they are next met: the
// rollback's staging copy when the workspace opens, a preparation's files
// that no migration row names when the next preparation starts.
TEST_F(MigrationTest, FilesOfKilledRunsAreRemovedWhenNextMet) {
  save_record("goal", "goal-1", "Ship");
  const ManagedMigrationStatus local = prepare();
  const std::filesystem::path staging = downgrade_staging_path(repository->database_path());
  std::filesystem::copy_file(local.snapshot_file, staging);
  reopen();
  EXPECT_FALSE(std::filesystem::exists(staging));

  const std::string orphan = "0b5d4c1e-8d5e-4a8f-9a57-3c2d1e0f9a8b";
  for (const std::string& name :
       {"tovrin-pre-managed-" + orphan + ".sqlite3", "tovrin-migration-" + orphan + ".json",
        "tovrin-migration-" + orphan + ".json.tmp"})
    std::filesystem::copy_file(local.snapshot_file, migrations_dir() / name);
  const ManagedMigrationStatus next = prepare();
  std::set<std::string> expected;
  for (const auto& status : {local, next}) {
    expected.insert(std::filesystem::path(status.snapshot_file).filename().string());
    expected.insert(std::filesystem::path(status.manifest_file).filename().string());
  }
  EXPECT_EQ(names_in(migrations_dir()), expected);
}

}  // namespace
}  // namespace tovrin::managed::testing
