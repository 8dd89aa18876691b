#include "repository/managed_envelope.h"

#include <array>

#include "common/base64.h"
#include "common/crypto.h"
#include "common/json/writer.h"
#include "common/random.h"

namespace tovrin::repository {
namespace {

std::string associated_data(
    std::string_view workspace_id, std::string_view entity_kind, std::string_view record_id, std::int64_t revision,
    std::int64_t key_version
) {
  return std::string(workspace_id) + ":" + std::string(entity_kind) + ":" + std::string(record_id) + ":" +
         std::to_string(revision) + ":" + std::to_string(key_version);
}

}  // namespace

const json::StructSpec<ManagedEnvelope>& json_struct(json::Tag<ManagedEnvelope>) {
  using T = ManagedEnvelope;
  static const json::StructSpec<T> spec(
      "ManagedEnvelope",
      {
          json::field<&T::schema_version>("schemaVersion"),
          json::field<&T::entity_kind>("entityKind"),
          json::field<&T::record_id>("recordId"),
          json::field<&T::revision>("revision"),
          json::field<&T::key_version>("keyVersion"),
          json::field<&T::nonce>("nonce"),
          json::field<&T::ciphertext>("ciphertext"),
          json::field<&T::content_hash>("contentHash"),
      }
  );
  return spec;
}

std::string managed_envelope_json(const ManagedEnvelope& envelope) { return json::to_text(envelope); }

Result<ManagedEnvelope> read_managed_envelope(std::string_view text) {
  return json::decode_text<ManagedEnvelope>(text);
}

std::string managed_plaintext(const json::Value& payload) {
  std::string out;
  json::write_value(out, payload);
  return out;
}

Result<SealedEnvelope> encrypt_managed_envelope(
    Repository& repository, std::string_view workspace_id, std::string_view entity_kind, std::string_view record_id,
    std::int64_t revision, const json::Value& payload, WorkspaceKeyCreation creation
) {
  const std::string plaintext = managed_plaintext(payload);
  const std::string hash = crypto::sha256_hex(plaintext);
  std::array<unsigned char, crypto::kNonceBytes> nonce{};
  TRY(random::fill(nonce));
  const crypto::Key key = TRY(load_workspace_key(repository, workspace_id, creation));
  const std::string_view nonce_bytes(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  const Result<std::string> sealed = crypto::seal(
      key, nonce_bytes, plaintext, associated_data(workspace_id, entity_kind, record_id, revision, kEnvelopeKeyVersion)
  );
  if (!sealed) return fail("managed envelope encryption failed");
  SealedEnvelope out;
  out.envelope = {kEnvelopeSchemaVersion, std::string(entity_kind),    std::string(record_id),  revision,
                  kEnvelopeKeyVersion,    base64::encode(nonce_bytes), base64::encode(*sealed), hash};
  out.proof = {std::string(entity_kind), std::string(record_id), revision, hash};
  return out;
}

Result<std::string> open_managed_envelope(
    Repository& repository, std::string_view workspace_id, const ManagedEnvelope& envelope
) {
  const Result<std::string> nonce = base64::decode(envelope.nonce);
  if (!nonce) return fail("invalid migration nonce");
  const Result<std::string> sealed = base64::decode(envelope.ciphertext);
  if (!sealed) return fail("invalid migration ciphertext");
  const crypto::Key key = TRY(load_workspace_key(repository, workspace_id, WorkspaceKeyCreation::existing_only));
  if (nonce->size() != crypto::kNonceBytes) return fail("invalid migration nonce length");
  Result<std::string> plaintext = crypto::open(
      key, *nonce, *sealed,
      associated_data(workspace_id, envelope.entity_kind, envelope.record_id, envelope.revision, envelope.key_version)
  );
  if (!plaintext) return fail("managed envelope authentication failed");
  if (crypto::sha256_hex(*plaintext) != envelope.content_hash) return fail("managed envelope content hash mismatch");
  return plaintext;
}

}  // namespace tovrin::repository
