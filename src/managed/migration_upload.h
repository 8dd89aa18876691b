#pragma once
// Moving a prepared migration to the managed service and proving that the
// service holds it: every pending envelope is sent, the whole stream is read
// back and every local envelope compared, byte for byte, with its remote
// copy; only then is the migration "cloud_roundtrip_verified". Nothing is
// decrypted on the way. The sync envelopes sent are those queued under this
// migration, from its preparation on. A delivered envelope the read-back
// does not find loses its mark and is sent again, once per call; the call
// fails only when the service still lacks it.
//
// No repository operation lock is taken: each database step opens its own
// connection for one short statement, so saves go on during an upload, and
// a page polling the status sees the pending count fall. One idle
// connection stays open for the run so those short connections stay cheap.
// The upload holds the repository's
// file-replacement gate shared for its whole run, so a rollback never
// replaces the database under it.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"
#include "managed/client.h"
#include "managed/outbox.h"

namespace tovrin::repository {
class Repository;
}

namespace tovrin::managed {

inline constexpr std::size_t kMinSessionToken = 24;
inline constexpr std::size_t kMaxSessionToken = 4096;

struct MigrationUpload {
  std::string migration_id;  // migrationId
  std::string base_url;      // baseUrl: the managed connector's reference
  std::string connector_id;  // connectorId: whose secret is the session token
};

// What one upload spent, for the benchmark.
struct UploadFigures {
  std::size_t sent = 0;
  std::chrono::nanoseconds marking{0};
};

Result<ManagedMigrationStatus> upload_managed_migration(
    repository::Repository& repository, const ServiceAccess& access, const MigrationUpload& upload,
    UploadFigures* figures = nullptr
);

// The last step: with no migration envelope pending, the phase becomes
// "cloud_roundtrip_verified" with a new `verifiedAt`; answers that
// migration's status.
Result<ManagedMigrationStatus> verify_managed_roundtrip(
    repository::Repository& repository, std::string_view migration_id
);

}  // namespace tovrin::managed
