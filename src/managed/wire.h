#pragma once
// The managed service's wire formats. Service keys are snake_case (the one
// exception, `createdAt` of a support receipt, is the service's). Answers are
// read strictly: every listed key present, none twice, each of its JSON type;
// unknown keys are ignored. Everything written to the service is a JSON
// object with its keys in ascending byte order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/decode.h"
#include "common/result.h"
#include "common/json/value.h"
#include "repository/managed_envelope.h"

namespace tovrin::managed {

struct ManagedIdentity {
  std::string workspace_id;
};

struct ManagedUploadReceipt {
  std::int64_t sequence = 0;
};

struct ManagedRemoteEnvelope {
  std::int64_t sequence = 0;
  std::string record_id;
  std::string entity_kind;
  std::int64_t revision = 0;
  std::int64_t schema_version = 0;
  std::int64_t key_version = 0;
  std::string nonce;
  std::string ciphertext;
  std::string content_hash;
};

struct ManagedEnvelopePage {
  std::vector<ManagedRemoteEnvelope> envelopes;
  std::int64_t checkpoint = 0;
};

// Also the answer of submit_managed_support_ticket, written back in this order.
struct ManagedSupportReceipt {
  std::string id;
  std::string category;
  std::string subject;
  std::string status;
  std::string created_at;  // createdAt
};

const json::StructSpec<ManagedIdentity>& json_struct(json::Tag<ManagedIdentity>);
const json::StructSpec<ManagedUploadReceipt>& json_struct(json::Tag<ManagedUploadReceipt>);
const json::StructSpec<ManagedRemoteEnvelope>& json_struct(json::Tag<ManagedRemoteEnvelope>);
const json::StructSpec<ManagedEnvelopePage>& json_struct(json::Tag<ManagedEnvelopePage>);
const json::StructSpec<ManagedSupportReceipt>& json_struct(json::Tag<ManagedSupportReceipt>);

// An answer body read as its type; the failure is the JSON reader's text.
Result<ManagedIdentity> read_managed_identity(std::string_view body);
Result<ManagedUploadReceipt> read_upload_receipt(std::string_view body);
Result<ManagedEnvelopePage> read_envelope_page(std::string_view body);
Result<ManagedSupportReceipt> read_support_receipt(std::string_view body);

// The body of one PUT v1/sync/envelopes: the stored envelope value for value
// under the service's names; neither the migration nor the operation is sent.
json::Value managed_envelope_body(const repository::ManagedEnvelope& envelope);

}  // namespace tovrin::managed
