#include "managed/migration_upload.h"

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "common/json/reader.h"
#include "common/log.h"
#include "common/time.h"
#include "common/uuid.h"
#include "managed/migration_prepare.h"
#include "managed/service_url.h"
#include "repository/repository.h"

namespace tovrin::managed {
namespace {

using repository::ManagedEnvelope;
using repository::Repository;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUploadLogTarget = "tovrin::managed";
constexpr std::size_t kLogEvery = 100;

// What the service calls one envelope: compared exactly, texts byte for byte.
struct EnvelopeKey {
  std::string entity_kind;
  std::string record_id;
  std::int64_t revision = 0;
  bool operator==(const EnvelopeKey&) const = default;
};

struct EnvelopeKeyHash {
  std::size_t operator()(const EnvelopeKey& key) const {
    const std::hash<std::string_view> text;
    std::size_t h = text(key.entity_kind);
    h = h * 1'000'003 ^ text(key.record_id);
    return h * 1'000'003 ^ std::hash<std::int64_t>()(key.revision);
  }
};

EnvelopeKey key_of(const ManagedEnvelope& envelope) {
  return {envelope.entity_kind, envelope.record_id, envelope.revision};
}

// The remote copies of the local envelopes only: the stream may hold far
// more (other devices, earlier migrations) than this device needs to see.
using RemoteCopies = std::unordered_map<EnvelopeKey, std::optional<ManagedRemoteEnvelope>, EnvelopeKeyHash>;

bool same_migration_envelope(const ManagedRemoteEnvelope& remote, const ManagedEnvelope& local) {
  return remote.schema_version == local.schema_version && remote.key_version == local.key_version &&
         remote.nonce == local.nonce && remote.ciphertext == local.ciphertext &&
         remote.content_hash == local.content_hash;
}

bool same_sync_envelope(const ManagedRemoteEnvelope& remote, const ManagedEnvelope& local) {
  return remote.nonce == local.nonce && remote.ciphertext == local.ciphertext &&
         remote.content_hash == local.content_hash;
}

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The session and service every request of one call uses.
struct Session {
  http::Client client;
  Url base;
  std::string token;
  http::TimeLimits limits;

  Status read_stream(const std::function<void(ManagedRemoteEnvelope&&)>& take) const {
    return read_envelope_stream(client, base, token, limits, take);
  }
};

struct SendTexts {
  std::string_view failed;
  std::string_view rejected;
  std::string_view invalid;
};

constexpr SendTexts kMigrationTexts = {
    "managed envelope upload failed: ", "managed envelope was rejected: ", "managed upload receipt is invalid: "};
constexpr SendTexts kSyncTexts = {
    "continuous managed sync failed: ", "continuous managed envelope was rejected: ",
    "continuous managed upload receipt is invalid: "};

// The receipt's sequence, or none when the service already holds the key
// (409): the read-back then supplies it.
Result<std::optional<std::int64_t>> send_envelope(
    const Session& session, const ManagedEnvelope& envelope, const SendTexts& texts
) {
  const auto answer = send_managed(
      session.client, session.base, session.token,
      {.method = "PUT",
       .relative = "v1/sync/envelopes",
       .body = managed_envelope_body(envelope),
       .limits = session.limits,
       .max_body_bytes = kAnswerBodyCap}
  );
  if (!answer) {
    if (answer.error().kind == http::FailureKind::reading) return http::fail_with(texts.invalid, answer.error());
    return http::fail_with(texts.failed, answer.error());
  }
  if (answer->status == 409) return std::optional<std::int64_t>();
  if (answer->status >= 400 && answer->status <= 599) {
    return fail(std::string(texts.rejected) + rejected_status_text(answer->status));
  }
  Result<ManagedUploadReceipt> receipt = read_upload_receipt(answer->body);
  if (!receipt) return fail(std::string(texts.invalid) + receipt.error());
  return std::optional<std::int64_t>(receipt->sequence);
}

// Counts sends and the time spent marking, and logs progress.
class Progress {
 public:
  explicit Progress(UploadFigures* figures) : figures_(figures) {}

  Status mark(const std::function<Status()>& marking) {
    const auto started = Clock::now();
    Status done = marking();
    marking_ += Clock::now() - started;
    return done;
  }

  void sent(std::string_view what) {
    if (++sent_ % kLogEvery == 0) {
      log::info(
          kUploadLogTarget, "managed upload: " + std::to_string(sent_) + " " + std::string(what) +
                                " envelopes sent in " + std::to_string(ms_since(started_)) + " ms"
      );
    }
  }

  ~Progress() {
    if (figures_) *figures_ = {sent_, std::chrono::duration_cast<std::chrono::nanoseconds>(marking_)};
  }

 private:
  UploadFigures* figures_;
  std::size_t sent_ = 0;
  Clock::duration marking_{0};
  Clock::time_point started_ = Clock::now();
};

// A workspace migrated before still holds that migration's envelopes on
// the service under their names. A pending envelope whose name the service
// already holds with other bytes is sealed again one revision above the
// highest the service has for its entity; one the service holds with the
// same bytes was sent by an earlier call that ended before marking it, and
// is marked now.
//
// Until the migration is verified, saves queue sync envelopes under it at
// revisions above its own copy, which this may just have sealed higher: an
// entity's pending sync envelopes at or below what the service or the
// migration holds move above both, keeping their order.
Status seal_above_service(
    Repository& repository, const Session& session, const ManagedMigrationStatus& status,
    std::vector<OutboxEnvelope>& rows, const std::vector<SyncOutboxEnvelope>& sync_rows
) {
  const bool verified = status.phase == "cloud_roundtrip_verified";
  RemoteRevisions highest;
  RemoteCopies copies;
  for (const OutboxEnvelope& row : rows) {
    if (row.uploaded_sequence) continue;
    highest.emplace(std::pair(row.envelope.entity_kind, row.envelope.record_id), 0);
    copies.emplace(key_of(row.envelope), std::nullopt);
  }
  for (const SyncOutboxEnvelope& row : sync_rows) {
    if (row.uploaded_sequence || verified) continue;
    highest.emplace(std::pair(row.envelope.entity_kind, row.envelope.record_id), 0);
    copies.emplace(key_of(row.envelope), std::nullopt);
  }
  if (copies.empty()) return {};
  TRY(session.read_stream([&](ManagedRemoteEnvelope&& remote) {
    if (auto found = highest.find(std::pair(remote.entity_kind, remote.record_id)); found != highest.end()) {
      found->second = std::max(found->second, remote.revision);
    }
    EnvelopeKey key{remote.entity_kind, remote.record_id, remote.revision};
    if (auto found = copies.find(key); found != copies.end()) found->second = std::move(remote);
  }));
  for (OutboxEnvelope& row : rows) {
    if (row.uploaded_sequence) continue;
    const ManagedEnvelope& local = row.envelope;
    const std::optional<ManagedRemoteEnvelope>& copy = copies.at(key_of(local));
    if (copy && same_migration_envelope(*copy, local)) {
      // Sent by a call that ended before it could mark it: the comparison
      // would mark it anyway, and sending it again only earns a 409.
      TRY(mark_migration_envelope_uploaded(
          repository, status.migration_id, local.record_id, local.revision, copy->sequence
      ));
      row.uploaded_sequence = copy->sequence;
      continue;
    }
    const std::int64_t revision = next_revision(highest, local.entity_kind, local.record_id);
    if (revision <= local.revision) continue;
    row.envelope =
        TRY(reseal_migration_envelope(repository, status.migration_id, status.workspace_id, local, revision));
  }
  if (verified) return {};

  // The floor per entity: the highest revision the service or the migration
  // holds of it.
  RemoteRevisions floor = highest;
  for (const OutboxEnvelope& row : rows) {
    std::int64_t& at = floor[std::pair(row.envelope.entity_kind, row.envelope.record_id)];
    at = std::max(at, row.envelope.revision);
  }
  std::set<std::pair<std::string, std::string>> to_lift;
  for (const SyncOutboxEnvelope& row : sync_rows) {
    if (row.uploaded_sequence) continue;
    const ManagedEnvelope& local = row.envelope;
    const std::optional<ManagedRemoteEnvelope>& copy = copies.at(key_of(local));
    if (copy && same_sync_envelope(*copy, local)) {
      TRY(mark_sync_envelope_uploaded(
          repository, status.migration_id, local.entity_kind, local.record_id, local.revision, copy->sequence
      ));
      continue;
    }
    const auto entity = std::pair(local.entity_kind, local.record_id);
    if (local.revision <= floor[entity]) to_lift.insert(entity);
  }
  for (const auto& [kind, record_id] : to_lift) {
    TRY(lift_sync_envelopes(
        repository, status.migration_id, status.workspace_id, kind, record_id, floor[std::pair(kind, record_id)]
    ));
  }
  return {};
}

Result<Session> open_session(Repository& repository, const ServiceAccess& access, const MigrationUpload& upload) {
  std::string token = TRY(read_session_token(repository.secrets(), upload.connector_id));
  if (token.size() < kMinSessionToken || token.size() > kMaxSessionToken)
    return fail("managed session token is invalid");
  Url base = TRY(validate_managed_service_url(upload.base_url));
  http::Client client = TRY(http::Client::create(access.client));
  return Session{std::move(client), std::move(base), std::move(token), access.limits(kUploadLimit)};
}

Status upload_migration_rows(
    Repository& repository, const Session& session, const std::string& migration_id,
    const std::vector<OutboxEnvelope>& rows, Progress& progress
) {
  for (const OutboxEnvelope& row : rows) {
    if (row.uploaded_sequence) continue;
    const std::optional<std::int64_t> sequence = TRY(send_envelope(session, row.envelope, kMigrationTexts));
    progress.sent("migration");
    if (!sequence) continue;
    TRY(progress.mark([&] {
      return mark_migration_envelope_uploaded(
          repository, migration_id, row.envelope.record_id, row.envelope.revision, *sequence
      );
    }));
  }
  return {};
}

Status upload_sync_rows(
    Repository& repository, const Session& session, const std::string& migration_id,
    const std::vector<SyncOutboxEnvelope>& rows, Progress& progress
) {
  for (const SyncOutboxEnvelope& row : rows) {
    if (row.uploaded_sequence) continue;
    const std::optional<std::int64_t> sequence = TRY(send_envelope(session, row.envelope, kSyncTexts));
    progress.sent("sync");
    if (!sequence) continue;
    TRY(progress.mark([&] {
      return mark_sync_envelope_uploaded(
          repository, migration_id, row.envelope.entity_kind, row.envelope.record_id, row.envelope.revision, *sequence
      );
    }));
  }
  return {};
}

std::string named(const ManagedEnvelope& envelope) { return envelope.entity_kind + ":" + envelope.record_id; }

// A delivered row the read-back did not find, to be sent again.
struct Lost {
  bool sync = false;
  ManagedEnvelope envelope;
};

// Reads the whole stream into the copies of the keys they hold, forgetting
// what an earlier read found.
Status read_back(const Session& session, RemoteCopies& copies, Clock::time_point started) {
  for (auto& [key, copy] : copies) copy.reset();
  std::size_t streamed = 0;
  TRY(session.read_stream([&](ManagedRemoteEnvelope&& remote) {
    ++streamed;
    EnvelopeKey key{remote.entity_kind, remote.record_id, remote.revision};
    if (auto found = copies.find(key); found != copies.end()) found->second = std::move(remote);
  }));
  log::info(
      kUploadLogTarget, "managed upload: " + std::to_string(streamed) + " envelopes read back in " +
                            std::to_string(ms_since(started)) + " ms"
  );
  return {};
}

// Each lost row loses its mark first, so a call that ends on the way leaves
// it pending for the next one; a 409 leaves it to the read-back.
Status send_again(
    Repository& repository, const Session& session, const std::string& migration_id, const std::vector<Lost>& lost,
    Progress& progress
) {
  for (const Lost& row : lost) {
    const ManagedEnvelope& envelope = row.envelope;
    log::warn(
        kUploadLogTarget, "managed upload: the service no longer lists " + named(envelope) + " revision " +
                              std::to_string(envelope.revision) + "; sending it again"
    );
    if (row.sync) {
      TRY(clear_sync_envelope_mark(
          repository, migration_id, envelope.entity_kind, envelope.record_id, envelope.revision
      ));
    } else {
      TRY(clear_migration_envelope_mark(repository, migration_id, envelope.record_id, envelope.revision));
    }
    const std::optional<std::int64_t> sequence =
        TRY(send_envelope(session, envelope, row.sync ? kSyncTexts : kMigrationTexts));
    progress.sent(row.sync ? "sync" : "migration");
    if (!sequence) continue;
    TRY(progress.mark([&] {
      return row.sync
                 ? mark_sync_envelope_uploaded(
                       repository, migration_id, envelope.entity_kind, envelope.record_id, envelope.revision, *sequence
                   )
                 : mark_migration_envelope_uploaded(
                       repository, migration_id, envelope.record_id, envelope.revision, *sequence
                   );
    }));
  }
  return {};
}

// Without `lost`, a row the read-back lacks fails the call; with it, a
// delivered row it lacks is collected there instead.
Status compare_migration_rows(
    Repository& repository, const std::string& migration_id, const RemoteCopies& copies, Progress& progress,
    std::vector<Lost>* lost
) {
  const std::vector<OutboxEnvelope> rows = TRY(read_migration_outbox(repository, migration_id));
  for (const OutboxEnvelope& row : rows) {
    const auto found = copies.find(key_of(row.envelope));
    if (found == copies.end() || !found->second) {
      if (lost && row.uploaded_sequence) {
        lost->push_back({false, row.envelope});
        continue;
      }
      return fail("managed round-trip is missing " + named(row.envelope));
    }
    const ManagedRemoteEnvelope& copy = *found->second;
    if (!same_migration_envelope(copy, row.envelope)) {
      return fail("managed round-trip mismatch for " + named(row.envelope));
    }
    if (row.uploaded_sequence) continue;
    TRY(progress.mark([&] {
      return mark_migration_envelope_uploaded(
          repository, migration_id, row.envelope.record_id, row.envelope.revision, copy.sequence
      );
    }));
  }
  return {};
}

Status compare_sync_rows(
    Repository& repository, const std::string& migration_id, const RemoteCopies& copies, Progress& progress,
    std::vector<Lost>* lost
) {
  const std::vector<SyncOutboxEnvelope> rows = TRY(read_sync_outbox(repository, migration_id));
  for (const SyncOutboxEnvelope& row : rows) {
    const auto found = copies.find(key_of(row.envelope));
    if (found == copies.end() || !found->second) {
      if (lost && row.uploaded_sequence) {
        lost->push_back({true, row.envelope});
        continue;
      }
      return fail(
          "continuous managed round-trip is missing " + named(row.envelope) + " revision " +
          std::to_string(row.envelope.revision)
      );
    }
    const ManagedRemoteEnvelope& copy = *found->second;
    if (!same_sync_envelope(copy, row.envelope)) {
      return fail("continuous managed round-trip mismatch for " + named(row.envelope));
    }
    if (row.uploaded_sequence) continue;
    TRY(progress.mark([&] {
      return mark_sync_envelope_uploaded(
          repository, migration_id, row.envelope.entity_kind, row.envelope.record_id, row.envelope.revision,
          copy.sequence
      );
    }));
  }
  return {};
}

}  // namespace

Result<ManagedMigrationStatus> upload_managed_migration(
    Repository& repository, const ServiceAccess& access, const MigrationUpload& upload, UploadFigures* figures
) {
  // Waits while a rollback replaces the database; holds it off afterwards.
  const std::shared_lock gate(repository.file_replacement_gate());
  const Session session = TRY(open_session(repository, access, upload));
  const ManagedIdentity identity =
      TRY(check_managed_identity(session.client, session.base, session.token, session.limits));
  const std::optional<ManagedMigrationStatus> latest = TRY(load_managed_migration_status(repository));
  if (!latest) return fail("prepare the managed migration first");
  if (latest->migration_id != upload.migration_id || latest->phase == "rolled_back") {
    return fail("managed migration is not active on this device");
  }
  // "prepared" means the local check failed or never finished: the device
  // may not be able to open what it would declare verified.
  if (latest->phase != "local_export_verified" && latest->phase != "cloud_roundtrip_verified") {
    return fail("managed migration export is not verified; prepare it again");
  }
  if (identity.workspace_id != latest->workspace_id) return fail("managed session belongs to a different workspace");
  const std::string& migration_id = latest->migration_id;

  // Each step below opens a connection of its own for one statement. Were
  // it the only one open, closing it would copy the whole log into the
  // database and remove it, and the next step would rebuild the log's index:
  // per marked row. This idle connection, holding no transaction, keeps the
  // log in place for the run; the gate above keeps a rollback away.
  const sqlite::Connection keep_log = TRY(repository::open_database_connection(repository.database_path()));
  const auto started = Clock::now();
  Progress progress(figures);
  std::vector<OutboxEnvelope> migration_rows = TRY(read_migration_outbox(repository, migration_id));
  const std::vector<SyncOutboxEnvelope> queued = TRY(read_sync_outbox(repository, migration_id));
  TRY(seal_above_service(repository, session, *latest, migration_rows, queued));
  TRY(upload_migration_rows(repository, session, migration_id, migration_rows, progress));
  const std::vector<SyncOutboxEnvelope> sync_rows = TRY(read_sync_outbox(repository, migration_id));
  TRY(upload_sync_rows(repository, session, migration_id, sync_rows, progress));
  log::info(kUploadLogTarget, "managed upload: sending done in " + std::to_string(ms_since(started)) + " ms");

  RemoteCopies copies;
  for (const OutboxEnvelope& row : migration_rows) copies.emplace(key_of(row.envelope), std::nullopt);
  for (const SyncOutboxEnvelope& row : sync_rows) copies.emplace(key_of(row.envelope), std::nullopt);
  TRY(read_back(session, copies, started));

  // A delivered envelope the service no longer lists is sent again, once
  // per call; only a service that still lacks it then fails the call.
  std::vector<Lost> lost;
  TRY(compare_migration_rows(repository, migration_id, copies, progress, &lost));
  TRY(compare_sync_rows(repository, migration_id, copies, progress, &lost));
  if (!lost.empty()) {
    TRY(send_again(repository, session, migration_id, lost, progress));
    TRY(read_back(session, copies, started));
    TRY(compare_migration_rows(repository, migration_id, copies, progress, nullptr));
    TRY(compare_sync_rows(repository, migration_id, copies, progress, nullptr));
  }
  return verify_managed_roundtrip(repository, migration_id);
}

Result<ManagedMigrationStatus> verify_managed_roundtrip(Repository& repository, std::string_view migration_id) {
  if (!uuid::is_uuid(migration_id)) return fail("migration identifier must be a UUID");
  {
    sqlite::Connection connection = TRY(repository::open_database_connection(repository.database_path()));
    sqlite::Statement pending = TRY(connection.prepare(
        "SELECT COUNT(*) FROM managed_migration_outbox WHERE migration_id=?1 AND uploaded_sequence IS NULL"
    ));
    TRY(pending.bind_all(migration_id));
    TRY(pending.step());
    if (TRY(pending.integer(0)) > 0) return fail("managed migration still has pending envelopes");
  }
  {
    sqlite::Connection connection = TRY(repository::open_database_connection(repository.database_path()));
    sqlite::Statement update = TRY(connection.prepare(
        "UPDATE managed_migrations SET phase='cloud_roundtrip_verified',verified_at=?1 WHERE migration_id=?2"
    ));
    TRY(update.bind_all(time::now_rfc3339(), migration_id));
    TRY(update.run());
    if (sqlite3_changes(connection.handle()) != 1) return fail("managed migration was not found");
  }
  // By identifier: a newer preparation may have become the latest meanwhile.
  std::optional<ManagedMigrationStatus> status = TRY(load_managed_migration_status(repository, migration_id));
  if (!status) return fail("managed migration status disappeared");
  return std::move(*status);
}

}  // namespace tovrin::managed
