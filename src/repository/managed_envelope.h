#pragma once
// One workspace entity sealed for the managed service under the workspace's
// own key. The associated data binds the ciphertext to its workspace, kind,
// id and revision, so an envelope replayed under another name does not open.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/decode.h"
#include "common/result.h"
#include "records/documents.h"
#include "repository/key_ring.h"

namespace tovrin::repository {

class Repository;

inline constexpr std::int64_t kEnvelopeSchemaVersion = 1;
inline constexpr std::int64_t kEnvelopeKeyVersion = 1;

struct ManagedEnvelope {
  std::int64_t schema_version = 0;  // schemaVersion
  std::string entity_kind;          // entityKind
  std::string record_id;            // recordId
  std::int64_t revision = 0;
  std::int64_t key_version = 0;  // keyVersion
  std::string nonce;             // base64 of 12 bytes
  std::string ciphertext;        // base64 of ciphertext + tag
  std::string content_hash;      // contentHash: SHA-256 of the plaintext, hex

  bool operator==(const ManagedEnvelope&) const = default;
};

const json::StructSpec<ManagedEnvelope>& json_struct(json::Tag<ManagedEnvelope>);

// The stored form: compact, keys in declaration order.
std::string managed_envelope_json(const ManagedEnvelope& envelope);
// All eight keys required, none twice, the integers whole and within 64 bits;
// values are not checked here. The failure is the JSON reader's text.
Result<ManagedEnvelope> read_managed_envelope(std::string_view text);

// What is sealed: the payload's compact text, object keys in byte order, so
// equal payloads give equal plaintexts and hashes.
std::string managed_plaintext(const json::Value& payload);

struct SealedEnvelope {
  ManagedEnvelope envelope;
  records::MigrationRecordProof proof;
};

Result<SealedEnvelope> encrypt_managed_envelope(
    Repository& repository, std::string_view workspace_id, std::string_view entity_kind, std::string_view record_id,
    std::int64_t revision, const json::Value& payload,
    WorkspaceKeyCreation creation = WorkspaceKeyCreation::on_first_use
);

// The plaintext of an envelope sealed for `workspace_id`, opened under the
// name it carries (kind, id, revision, key version); fails when any part of
// that name, the key or the bytes differ from the sealing. Failures, in order:
// "invalid migration nonce", "invalid migration ciphertext" (not base64), the
// workspace key's, "invalid migration nonce length", "managed envelope
// authentication failed", "managed envelope content hash mismatch".
Result<std::string> open_managed_envelope(
    Repository& repository, std::string_view workspace_id, const ManagedEnvelope& envelope
);

}  // namespace tovrin::repository
