#include "managed/wire.h"

namespace tovrin::managed {

const json::StructSpec<ManagedIdentity>& json_struct(json::Tag<ManagedIdentity>) {
  static const json::StructSpec<ManagedIdentity> spec(
      "ManagedIdentity",
      {
          json::field<&ManagedIdentity::workspace_id>("workspace_id"),
      }
  );
  return spec;
}

const json::StructSpec<ManagedUploadReceipt>& json_struct(json::Tag<ManagedUploadReceipt>) {
  static const json::StructSpec<ManagedUploadReceipt> spec(
      "ManagedUploadReceipt",
      {
          json::field<&ManagedUploadReceipt::sequence>("sequence"),
      }
  );
  return spec;
}

const json::StructSpec<ManagedRemoteEnvelope>& json_struct(json::Tag<ManagedRemoteEnvelope>) {
  using T = ManagedRemoteEnvelope;
  static const json::StructSpec<T> spec(
      "ManagedRemoteEnvelope",
      {
          json::field<&T::sequence>("sequence"),
          json::field<&T::record_id>("record_id"),
          json::field<&T::entity_kind>("entity_kind"),
          json::field<&T::revision>("revision"),
          json::field<&T::schema_version>("schema_version"),
          json::field<&T::key_version>("key_version"),
          json::field<&T::nonce>("nonce"),
          json::field<&T::ciphertext>("ciphertext"),
          json::field<&T::content_hash>("content_hash"),
      }
  );
  return spec;
}

const json::StructSpec<ManagedEnvelopePage>& json_struct(json::Tag<ManagedEnvelopePage>) {
  static const json::StructSpec<ManagedEnvelopePage> spec(
      "ManagedEnvelopePage",
      {
          json::field<&ManagedEnvelopePage::envelopes>("envelopes"),
          json::field<&ManagedEnvelopePage::checkpoint>("checkpoint"),
      }
  );
  return spec;
}

const json::StructSpec<ManagedSupportReceipt>& json_struct(json::Tag<ManagedSupportReceipt>) {
  using T = ManagedSupportReceipt;
  static const json::StructSpec<T> spec(
      "ManagedSupportReceipt",
      {
          json::field<&T::id>("id"),
          json::field<&T::category>("category"),
          json::field<&T::subject>("subject"),
          json::field<&T::status>("status"),
          json::field<&T::created_at>("createdAt"),
      }
  );
  return spec;
}

Result<ManagedIdentity> read_managed_identity(std::string_view body) {
  return json::decode_text<ManagedIdentity>(body);
}
Result<ManagedUploadReceipt> read_upload_receipt(std::string_view body) {
  return json::decode_text<ManagedUploadReceipt>(body);
}
Result<ManagedEnvelopePage> read_envelope_page(std::string_view body) {
  return json::decode_text<ManagedEnvelopePage>(body);
}
Result<ManagedSupportReceipt> read_support_receipt(std::string_view body) {
  return json::decode_text<ManagedSupportReceipt>(body);
}

json::Value managed_envelope_body(const repository::ManagedEnvelope& envelope) {
  return json::Value::object(
      {{"record_id", envelope.record_id},
       {"entity_kind", envelope.entity_kind},
       {"revision", envelope.revision},
       {"schema_version", envelope.schema_version},
       {"key_version", envelope.key_version},
       {"nonce", envelope.nonce},
       {"ciphertext", envelope.ciphertext},
       {"content_hash", envelope.content_hash}}
  );
}

}  // namespace tovrin::managed
