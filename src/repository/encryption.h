#pragma once
// Encryption at rest: every private payload is sealed with AES-256-GCM under
// the local data key (key_ring.h) into the envelope form of envelope.h.

#include <string>
#include <string_view>

#include "common/crypto.h"
#include "common/json/value.h"
#include "common/result.h"
#include "records/types.h"
#include "repository/envelope.h"
#include "repository/key_ring.h"

namespace tovrin::repository {

class Repository;

// Seals text (fresh nonce, local data key) into EncryptedValue text.
Result<std::string> seal_private_text(Repository& repository, std::string_view plaintext);
// Seals the compact JSON text of a value.
Result<std::string> encrypt_private_payload(Repository& repository, const json::Value& value);
// Opens EncryptedValue text into its plaintext, with the checks in order.
Result<std::string> open_private_text(Repository& repository, std::string_view sealed);
Result<records::PrivateRecordData> decrypt_record_payload(Repository& repository, std::string_view sealed);
Result<json::Value> decrypt_payload_value(Repository& repository, std::string_view sealed);

// SHA-256 as 64 lower-case hexadecimal characters.
inline std::string sha256_hex(std::string_view bytes) { return crypto::sha256_hex(bytes); }

}  // namespace tovrin::repository
