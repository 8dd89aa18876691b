// Uploading a prepared migration to the fake managed service over real HTTP
// and proving it by reading the whole stream back.
#include <thread>

#include "common/http/client.h"
#include "harness/fake_http_server.h"
#include "managed/migration_support.h"
#include "managed/service_url.h"
#include "repository/managed_sync.h"

namespace tovrin::managed::testing {
namespace {

using tovrin::testing::FakeHttpServer;
using tovrin::testing::RecordedRequest;
using tovrin::testing::scripted_reply;
using tovrin::testing::ScriptedReply;
using StoredEnvelope = FakeManagedService::StoredEnvelope;

class MigrationUpload : public MigrationTest {
 protected:
  // Three records, prepared.
  ManagedMigrationStatus prepared() {
    save_record("goal", "goal-1", "Ship");
    save_record("goal", "goal-2", "Sail");
    save_record("assessment", "note-1", "Plan");
    return prepare();
  }
  std::size_t puts() const { return requests("PUT"); }
  std::string pending(const std::string& migration_id) {
    return scalar(
        "SELECT COUNT(*) FROM managed_migration_outbox WHERE uploaded_sequence IS NULL AND migration_id='" +
        migration_id + "'"
    );
  }
};

TEST_F(MigrationUpload, VerifiesAndMarksEveryEnvelope) {
  const ManagedMigrationStatus local = prepared();
  const auto verified = upload(local.migration_id);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->phase, "cloud_roundtrip_verified");
  EXPECT_EQ(verified->pending_envelopes, 0u);
  EXPECT_EQ(verified->record_count, 3u);
  EXPECT_NE(verified->verified_at, local.verified_at);
  EXPECT_EQ(load_managed_migration_status(*repository).value(), verified.value());
  EXPECT_EQ(puts(), 3u);
  const auto stored = service.envelopes(kWorkspace);
  ASSERT_EQ(stored.size(), 3u);
  const auto rows = read_migration_outbox(*repository, local.migration_id);
  for (const auto& row : rows.value()) {
    const auto copy =
        std::ranges::find_if(stored, [&](const StoredEnvelope& s) { return s.record_id == row.envelope.record_id; });
    ASSERT_NE(copy, stored.end());
    EXPECT_EQ(row.uploaded_sequence, copy->sequence);
    EXPECT_EQ(copy->ciphertext, row.envelope.ciphertext);
  }
  // The token never appears anywhere but in the header.
  for (const auto& request : service.requests()) {
    EXPECT_EQ(request.header("authorization"), "Bearer " + kToken);
    EXPECT_EQ(request.body.find(kToken), std::string::npos);
  }
}

TEST_F(MigrationUpload, SessionTokenLengthsAndAMissingToken) {
  const ManagedMigrationStatus local = prepared();
  const struct {
    std::size_t length;
    bool accepted;
  } cases[] = {{23, false}, {24, true}, {4096, true}, {4097, false}};
  for (const auto& c : cases) {
    const std::string token(c.length, 't');
    service.add_session(token, kWorkspace);
    ASSERT_TRUE(secrets->save(kConnectorSecretService, "managed-" + std::to_string(c.length), token));
    const std::size_t before = service.requests().size();
    const auto answer = upload(local.migration_id, "managed-" + std::to_string(c.length));
    if (c.accepted) {
      EXPECT_TRUE(answer) << c.length << ": " << answer.error();
    } else {
      ASSERT_FALSE(answer) << c.length;
      EXPECT_EQ(answer.error(), "managed session token is invalid");
      EXPECT_EQ(service.requests().size(), before) << c.length;
    }
  }
  EXPECT_EQ(
      upload(local.migration_id, "managed-none").error(), "No managed session token is stored in the secure store"
  );
  EXPECT_FALSE(upload(local.migration_id, "bad id!"));
  EXPECT_EQ(puts(), 3u) << "verified once, then nothing new to send";
}

TEST_F(MigrationUpload, RefusesWhatIsNotTheActiveVerifiedMigrationOfTheSessionsWorkspace) {
  // No migration: the identity is still checked first.
  EXPECT_EQ(upload("5f0c8a52-6a0e-4e8e-9f7e-0d5c1c7f2a11").error(), "prepare the managed migration first");
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests().at(0).path, "/api/v1/me");

  const ManagedMigrationStatus older = prepared();
  const ManagedMigrationStatus latest = prepare();
  EXPECT_EQ(upload(older.migration_id).error(), "managed migration is not active on this device");
  exec("UPDATE managed_migrations SET phase='prepared' WHERE migration_id='" + latest.migration_id + "'");
  EXPECT_EQ(upload(latest.migration_id).error(), "managed migration export is not verified; prepare it again");
  exec("UPDATE managed_migrations SET phase='rolled_back' WHERE migration_id='" + latest.migration_id + "'");
  EXPECT_EQ(upload(latest.migration_id).error(), "managed migration is not active on this device");
  exec("UPDATE managed_migrations SET phase='local_export_verified' WHERE migration_id='" + latest.migration_id + "'");

  // The same workspace spelt in upper case is another workspace.
  std::string upper = kWorkspace;
  std::ranges::transform(upper, upper.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
  service.add_session(kToken, upper);
  EXPECT_EQ(upload(latest.migration_id).error(), "managed session belongs to a different workspace");
  EXPECT_EQ(puts(), 0u);
  EXPECT_EQ(requests("GET"), 5u) << "identity checks only";
}

TEST_F(MigrationUpload, AServiceThatHoldsEverythingAlreadyAnswers409AndTheReadBackSuppliesSequences) {
  const ManagedMigrationStatus local = prepared();
  ASSERT_TRUE(upload(local.migration_id));
  // As if the marks were lost after the envelopes went out.
  const auto lose_marks = [&] {
    exec("UPDATE managed_migration_outbox SET uploaded_sequence=NULL");
    exec("UPDATE managed_migrations SET phase='local_export_verified'");
  };
  lose_marks();
  // Seen before sending, they are marked without being sent again.
  ASSERT_TRUE(upload(local.migration_id));
  EXPECT_EQ(puts(), 3u);

  // Not seen before sending (the service's first listing comes back empty):
  // every PUT is refused as a duplicate, and the read-back marks them.
  lose_marks();
  bool first_listing = true;
  service.set_interceptor([&](const RecordedRequest& request) -> std::optional<ScriptedReply> {
    if (request.method != "GET" || request.path != "/api/v1/sync/envelopes" || !first_listing) return std::nullopt;
    first_listing = false;
    return scripted_reply(200, R"({"envelopes":[],"checkpoint":0})");
  });
  const auto again = upload(local.migration_id);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->phase, "cloud_roundtrip_verified");
  EXPECT_EQ(pending(local.migration_id), "0");
  EXPECT_EQ(puts(), 6u);
  EXPECT_EQ(service.envelopes(kWorkspace).size(), 3u);
}

TEST_F(MigrationUpload, ASequenceOfZeroStopsTheCallAndKeepsEarlierMarks) {
  const ManagedMigrationStatus local = prepared();
  int put = 0;
  service.set_interceptor([&](const RecordedRequest& request) -> std::optional<ScriptedReply> {
    if (request.method == "PUT" && ++put == 2) return scripted_reply(200, R"({"sequence":0})");
    return std::nullopt;
  });
  EXPECT_EQ(upload(local.migration_id).error(), "managed sequence must be positive");
  EXPECT_EQ(pending(local.migration_id), "2");
  EXPECT_EQ(scalar("SELECT phase FROM managed_migrations"), "local_export_verified");
}

TEST_F(MigrationUpload, AfterAFailureOnlyPendingRowsAreSent) {
  const ManagedMigrationStatus local = prepared();
  int put = 0;
  service.set_interceptor([&](const RecordedRequest& request) -> std::optional<ScriptedReply> {
    if (request.method == "PUT" && ++put == 3) return scripted_reply(503, "{}");
    return std::nullopt;
  });
  EXPECT_EQ(upload(local.migration_id).error(), "managed envelope was rejected: HTTP 503 Service Unavailable");
  EXPECT_EQ(pending(local.migration_id), "1");
  service.set_interceptor(nullptr);
  const auto verified = upload(local.migration_id);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(puts(), 4u);

  // A second call with nothing new sends nothing, compares again and renews the time.
  const auto renewed = upload(local.migration_id);
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_EQ(puts(), 4u);
  EXPECT_NE(renewed->verified_at, verified->verified_at);
}

TEST_F(MigrationUpload, RemoteCopiesAreComparedByteForByte) {
  const struct {
    const char* what;
    std::function<void(StoredEnvelope&)> change;
    const char* expected;  // for a migration envelope
  } cases[] = {
      {"key version", [](StoredEnvelope& e) { e.key_version = 2; }, "managed round-trip mismatch for goal:goal-1"},
      {"schema version", [](StoredEnvelope& e) { e.schema_version = 2; },
       "managed round-trip mismatch for goal:goal-1"},
      {"ciphertext", [](StoredEnvelope& e) { e.ciphertext[0] = e.ciphertext[0] == 'A' ? 'B' : 'A'; },
       "managed round-trip mismatch for goal:goal-1"},
      {"hash", [](StoredEnvelope& e) { e.content_hash = "0"; }, "managed round-trip mismatch for goal:goal-1"},
  };
  const ManagedMigrationStatus local = prepared();
  ASSERT_TRUE(upload(local.migration_id));
  for (const auto& c : cases) {
    const auto saved = service.envelopes(kWorkspace);
    service.edit_envelopes(kWorkspace, [&](std::vector<StoredEnvelope>& stored) {
      for (auto& e : stored) {
        if (e.record_id == "goal-1") c.change(e);
      }
    });
    EXPECT_EQ(upload(local.migration_id).error(), c.expected) << c.what;
    service.edit_envelopes(kWorkspace, [&](std::vector<StoredEnvelope>& stored) { stored = saved; });
  }
  EXPECT_TRUE(upload(local.migration_id));
}

TEST_F(MigrationUpload, SyncEnvelopesOfTheActiveMigrationGoAndSkipVersionChecks) {
  const ManagedMigrationStatus local = prepared();
  ASSERT_TRUE(upload(local.migration_id));
  save_record("goal", "goal-1", "Ship faster");
  EXPECT_EQ(scalar("SELECT revision FROM managed_sync_outbox"), "2");
  // Rows of another migration are neither sent nor touched.
  exec(
      "INSERT INTO managed_migrations VALUES ('1b7c1f8e-9c3d-4a57-8f0e-2d6a4c9b3e22','" + kWorkspace +
      "','rolled_back','s','m','{}','2000-01-01T00:00:00+00:00',NULL)"
  );
  exec(
      "INSERT INTO managed_sync_outbox SELECT '1b7c1f8e-9c3d-4a57-8f0e-2d6a4c9b3e22',workspace_id,record_id,"
      "entity_kind,7,operation,envelope_json,content_hash,NULL,created_at FROM managed_sync_outbox"
  );

  const auto pushed = upload(local.migration_id);
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(puts(), 4u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM managed_sync_outbox WHERE uploaded_sequence IS NULL"), "1");
  EXPECT_EQ(
      scalar("SELECT migration_id FROM managed_sync_outbox WHERE uploaded_sequence IS NULL"),
      "1b7c1f8e-9c3d-4a57-8f0e-2d6a4c9b3e22"
  );

  service.edit_envelopes(kWorkspace, [](std::vector<StoredEnvelope>& stored) {
    for (auto& e : stored) e.key_version = e.revision == 2 ? 9 : e.key_version;
  });
  EXPECT_TRUE(upload(local.migration_id)) << "versions of sync envelopes are not compared";
  service.edit_envelopes(kWorkspace, [](std::vector<StoredEnvelope>& stored) {
    for (auto& e : stored) e.content_hash = e.revision == 2 ? "x" : e.content_hash;
  });
  EXPECT_EQ(upload(local.migration_id).error(), "continuous managed round-trip mismatch for goal:goal-1");
}

TEST_F(MigrationUpload, ASaveDuringTheUploadIsReportedMissingAndGoesNextTime) {
  const ManagedMigrationStatus local = prepared();
  ASSERT_TRUE(upload(local.migration_id));
  bool saved = false;
  service.set_interceptor([&](const RecordedRequest& request) -> std::optional<ScriptedReply> {
    if (request.method == "GET" && request.path == "/api/v1/sync/envelopes" && !saved) {
      saved = true;
      save_record("assessment", "note-2", "Written while the upload ran");
    }
    return std::nullopt;
  });
  EXPECT_EQ(
      upload(local.migration_id).error(), "continuous managed round-trip is missing assessment:note-2 revision 2"
  );
  const auto next = upload(local.migration_id);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(scalar("SELECT uploaded_sequence IS NOT NULL FROM managed_sync_outbox WHERE record_id='note-2'"), "1");
}

TEST_F(MigrationUpload, ShortPagesEndTheReadBackUnlessTheCheckpointRunsAhead) {
  const ManagedMigrationStatus local = prepared();
  // A page under 500 whose checkpoint is its last sequence ends the read;
  // so does one whose checkpoint stays put; one that jumps past what the
  // page held skips the rest. The comparison then finds what was not read.
  service.set_page_size(1);
  for (const auto mode :
       {FakeManagedService::Checkpoint::normal, FakeManagedService::Checkpoint::stuck,
        FakeManagedService::Checkpoint::ahead}) {
    service.set_checkpoint(mode);
    EXPECT_EQ(upload(local.migration_id).error(), "managed round-trip is missing goal:goal-1");
  }
  // The receipt of the one envelope listed stands; the two the listing never
  // showed lost their marks when they were sent again.
  EXPECT_EQ(pending(local.migration_id), "2");
  EXPECT_EQ(scalar("SELECT uploaded_sequence IS NOT NULL FROM managed_migration_outbox WHERE record_id='note-1'"), "1");
  service.set_page_size(FakeManagedService::kPageSize);
  const std::size_t reads = requests("GET");
  const auto whole = upload(local.migration_id);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(pending(local.migration_id), "0");
  EXPECT_EQ(
      requests("GET") - reads, 5u
  ) << "identity; the listing before sending and the read-back, each the full page and the empty page past the "
       "checkpoint";
}

TEST_F(MigrationUpload, ASaveBetweenPreparationAndUploadIsOnTheServiceAfterVerification) {
  const ManagedMigrationStatus local = prepared();
  save_record("goal", "goal-1", "Ship faster");
  save_record("goal", "goal-9", "Created after the preparation");
  EXPECT_EQ(
      scalar(
          "SELECT group_concat(record_id||':'||revision) FROM (SELECT record_id,revision FROM "
          "managed_sync_outbox WHERE migration_id='" +
          local.migration_id + "' ORDER BY record_id)"
      ),
      "goal-1:2,goal-9:2"
  );

  const auto verified = upload(local.migration_id);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->phase, "cloud_roundtrip_verified");
  EXPECT_EQ(puts(), 5u);
  const auto stored = service.envelopes(kWorkspace);
  const auto queued = read_sync_outbox(*repository, local.migration_id);
  ASSERT_TRUE(queued) << queued.error();
  ASSERT_EQ(queued->size(), 2u);
  for (const auto& row : *queued) {
    const auto copy = std::ranges::find_if(stored, [&](const StoredEnvelope& s) {
      return s.record_id == row.envelope.record_id && s.revision == row.envelope.revision;
    });
    ASSERT_NE(copy, stored.end()) << row.envelope.record_id;
    EXPECT_EQ(copy->ciphertext, row.envelope.ciphertext);
    EXPECT_EQ(row.uploaded_sequence, copy->sequence);
  }
  const auto newer =
      std::ranges::find_if(stored, [](const StoredEnvelope& s) { return s.record_id == "goal-1" && s.revision == 2; });
  ASSERT_NE(newer, stored.end());
  // The service's copy is the newer state: it opens to the later title.
  ManagedEnvelope sealed;
  sealed.schema_version = newer->schema_version;
  sealed.entity_kind = newer->entity_kind;
  sealed.record_id = newer->record_id;
  sealed.revision = newer->revision;
  sealed.key_version = newer->key_version;
  sealed.nonce = newer->nonce;
  sealed.ciphertext = newer->ciphertext;
  sealed.content_hash = newer->content_hash;
  EXPECT_NE(open_managed_envelope(*repository, kWorkspace, sealed).value().find("Ship faster"), std::string::npos);

  // After the verification the next save queues as before.
  save_record("goal", "goal-9", "Changed once more");
  EXPECT_EQ(scalar("SELECT MAX(revision) FROM managed_sync_outbox WHERE record_id='goal-9'"), "3");
  EXPECT_TRUE(upload(local.migration_id));
}

TEST_F(MigrationUpload, AServiceThatLostAnAcknowledgedEnvelopeIsGivenItAgain) {
  const ManagedMigrationStatus local = prepared();
  ASSERT_TRUE(upload(local.migration_id));
  save_record("goal", "goal-2", "Sail further");
  ASSERT_TRUE(upload(local.migration_id));
  const std::size_t sent = puts();
  const struct {
    const char* what;
    std::string record_id;
    std::int64_t revision;
    const char* table;
  } cases[] = {
      {"a migration envelope", "goal-1", 1, "managed_migration_outbox"},
      {"a sync envelope", "goal-2", 2, "managed_sync_outbox"},
  };
  std::size_t healed = 0;
  for (const auto& c : cases) {
    const auto drop = [&] {
      service.edit_envelopes(kWorkspace, [&](std::vector<StoredEnvelope>& stored) {
        std::erase_if(stored, [&](const StoredEnvelope& e) {
          return e.record_id == c.record_id && e.revision == c.revision;
        });
      });
    };
    drop();
    const auto healed_upload = upload(local.migration_id);
    ASSERT_TRUE(healed_upload) << c.what << ": " << healed_upload.error();
    EXPECT_EQ(puts(), sent + ++healed) << c.what << ": sent once more, nothing else";
    const auto stored = service.envelopes(kWorkspace);
    const auto copy = std::ranges::find_if(stored, [&](const StoredEnvelope& e) {
      return e.record_id == c.record_id && e.revision == c.revision;
    });
    ASSERT_NE(copy, stored.end()) << c.what;
    EXPECT_EQ(
        scalar(
            std::string("SELECT uploaded_sequence FROM ") + c.table + " WHERE record_id='" + c.record_id +
            "' AND revision=" + std::to_string(c.revision)
        ),
        std::to_string(copy->sequence)
    ) << c.what
      << ": marked with the new receipt";
  }

  // A service that answers "already stored" but still does not list it:
  // sent again once, then the call fails and the row waits, pending.
  service.edit_envelopes(kWorkspace, [](std::vector<StoredEnvelope>& stored) {
    std::erase_if(stored, [](const StoredEnvelope& e) { return e.record_id == "goal-1"; });
  });
  service.set_interceptor([](const RecordedRequest& request) -> std::optional<ScriptedReply> {
    if (request.method == "PUT") return scripted_reply(409, R"({"error":"exists"})");
    return std::nullopt;
  });
  const std::size_t before = puts();
  EXPECT_EQ(upload(local.migration_id).error(), "managed round-trip is missing goal:goal-1");
  EXPECT_EQ(puts(), before + 1);
  EXPECT_EQ(pending(local.migration_id), "1");
  EXPECT_EQ(load_managed_migration_status(*repository).value()->pending_envelopes, 1u);
  service.set_interceptor(nullptr);
  const auto recovered = upload(local.migration_id);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(recovered->pending_envelopes, 0u);
}

TEST_F(MigrationUpload, TheReadBackPagesThroughAStreamOfMoreThanAThousandEnvelopes) {
  // Another device's envelopes come first in the stream; ours follow them.
  service.edit_envelopes(kWorkspace, [](std::vector<StoredEnvelope>& stored) {
    for (std::int64_t i = 1; i <= 1200; ++i) {
      stored.push_back({i, "other-" + std::to_string(i), "goal", 1, 1, 1, "bm9uY2U=", "Y2lwaGVy", std::string(64, 'a')}
      );
    }
  });
  const ManagedMigrationStatus local = prepared();
  const auto verified = upload(local.migration_id);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->pending_envelopes, 0u);
  std::vector<std::string> afters;
  for (const auto& request : service.requests()) {
    if (request.method == "GET" && request.path == "/api/v1/sync/envelopes")
      afters.push_back(request.params.find("after")->second);
  }
  // Before sending, then the read-back: two full pages and the rest.
  EXPECT_EQ(afters, (std::vector<std::string>{"0", "500", "1000", "0", "500", "1000"}));
  const auto rows = read_migration_outbox(*repository, local.migration_id);
  ASSERT_TRUE(rows) << rows.error();
  for (const auto& row : *rows) {
    EXPECT_GT(row.uploaded_sequence.value_or(0), 1200) << row.envelope.record_id;
  }
}

// The read-back's stop rule against scripted pages.
class EnvelopeStream : public ::testing::Test {
 protected:
  static std::string page(
      std::int64_t first, std::size_t count, std::int64_t checkpoint, const std::string& record = ""
  ) {
    std::string out = R"({"envelopes":[)";
    for (std::size_t i = 0; i < count; ++i) {
      const std::int64_t sequence = first + static_cast<std::int64_t>(i);
      if (i > 0) out += ",";
      out += R"({"sequence":)" + std::to_string(sequence) + R"(,"record_id":")" +
             (record.empty() ? "r" + std::to_string(sequence) : record) +
             R"(","entity_kind":"goal","revision":1,"schema_version":1,"key_version":1,"nonce":"n",)"
             R"("ciphertext":"c)" +
             std::to_string(sequence) + R"(","content_hash":"h"})";
    }
    return out + R"(],"checkpoint":)" + std::to_string(checkpoint) + "}";
  }

  // The `after` of every request, and the result.
  std::pair<std::vector<std::string>, Status> read(
      const std::vector<std::string>& pages, std::vector<ManagedRemoteEnvelope>* seen = nullptr
  ) {
    FakeHttpServer server(scripted_reply(200, R"({"envelopes":[],"checkpoint":0})"));
    for (const auto& body : pages) server.script(scripted_reply(200, body));
    const Url base = validate_managed_service_url(server.origin() + "/api").value();
    const http::Client client = http::Client::create({}).value();
    const Status done = read_envelope_stream(
        client, base, "token-token-token-token-1", http::TimeLimits::whole(std::chrono::seconds(20)),
        [&](ManagedRemoteEnvelope&& e) {
          if (seen) seen->push_back(std::move(e));
        }
    );
    std::vector<std::string> afters;
    for (const auto& request : server.requests()) {
      const auto after = request.params.find("after");
      afters.push_back(after == request.params.end() ? "-" : after->second);
    }
    return {afters, done};
  }
};

TEST_F(EnvelopeStream, StopRule) {
  const struct {
    const char* what;
    std::vector<std::string> pages;
    std::vector<std::string> afters;
    std::string failure;
  } cases[] = {
      {"empty first page", {page(1, 0, 77)}, {"0"}, ""},
      {"499 at the checkpoint", {page(1, 499, 499)}, {"0"}, ""},
      {"500 always asks again", {page(1, 500, 500), page(501, 0, 500)}, {"0", "500"}, ""},
      {"3 with the checkpoint ahead", {page(1, 3, 10), page(11, 2, 12)}, {"0", "10"}, ""},
      {"500 stuck", {page(1, 500, 0)}, {"0"}, "managed round-trip response is invalid: checkpoint did not advance"},
      {"3 with a checkpoint behind", {page(5, 3, 2)}, {"0"}, ""},
      {"not a page",
       {R"({"envelopes":{}})"},
       {"0"},
       "managed round-trip response is invalid: invalid type: map, expected a sequence at line 1 column 13"},
  };
  for (const auto& c : cases) {
    const auto [afters, done] = read(c.pages);
    EXPECT_EQ(afters, c.afters) << c.what;
    EXPECT_EQ(done ? "" : done.error(), c.failure) << c.what;
  }
}

TEST_F(EnvelopeStream, ARejectedOrUnreachableServiceFails) {
  FakeHttpServer server(scripted_reply(500, "{}"));
  const Url base = validate_managed_service_url(server.origin()).value();
  const http::Client client = http::Client::create({}).value();
  const auto each = http::TimeLimits::whole(std::chrono::seconds(20));
  EXPECT_EQ(
      read_envelope_stream(client, base, "t", each, [](ManagedRemoteEnvelope&&) {}).error(),
      "managed round-trip read was rejected: HTTP 500 Internal Server Error"
  );
  const Url closed = validate_managed_service_url("http://127.0.0.1:9/").value();
  EXPECT_TRUE(read_envelope_stream(client, closed, "t", each, [](ManagedRemoteEnvelope&&) {})
                  .error()
                  .starts_with("managed round-trip read failed: "));
}

TEST_F(MigrationUpload, OneKeyTwiceInTheStreamComparesTheLaterCopy) {
  const ManagedMigrationStatus local = prepared();
  ASSERT_TRUE(upload(local.migration_id));
  // The service lists goal-1 again later with other bytes.
  service.edit_envelopes(kWorkspace, [](std::vector<StoredEnvelope>& stored) {
    StoredEnvelope later = stored.front();
    later.sequence = 100;
    later.ciphertext = "AAAA";
    stored.push_back(later);
  });
  EXPECT_EQ(upload(local.migration_id).error(), "managed round-trip mismatch for assessment:note-1");
  service.edit_envelopes(kWorkspace, [](std::vector<StoredEnvelope>& stored) {
    StoredEnvelope again = stored.front();
    again.sequence = 101;
    stored.push_back(again);
  });
  EXPECT_TRUE(upload(local.migration_id));
}

}  // namespace
}  // namespace tovrin::managed::testing
