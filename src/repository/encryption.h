#pragma once
// Encryption at rest. Every private payload is sealed with AES-256-GCM under
// the local data key (a 32-byte key in the secure store) and stored as an
// EncryptedValue text: {"version":1,"nonce":base64,"ciphertext":base64}, the
// ciphertext carrying its 16-byte tag.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/crypto.h"
#include "common/json/value.h"
#include "common/result.h"
#include "records/types.h"

namespace tovrin {

class Repository;
class SecretStore;

struct EncryptedValue {
  std::uint32_t version = 0;
  std::string nonce;       // standard base64 of the 12-byte nonce
  std::string ciphertext;  // standard base64 of ciphertext + tag

  bool operator==(const EncryptedValue&) const = default;
};

inline constexpr std::string_view kLocalDataKeyAccount = "local-data-key-v1";
inline constexpr std::string_view kWorkspaceKeyAccountPrefix = "managed-workspace-key-v1-";

// Readers: an object with the three keys (a missing or repeated key is an
// error naming it and the position; other keys are ignored) or an array of
// the values in order.
Result<EncryptedValue> parse_encrypted_value(std::string_view text);
Result<records::PrivateRecordData> parse_private_record_data(std::string_view text);
// Compact writers, members in declaration order.
std::string write_encrypted_value(const EncryptedValue& value);
std::string write_private_record_data(const records::PrivateRecordData& data);

// Seals text (fresh nonce, local data key) into EncryptedValue text.
Result<std::string> seal_private_text(Repository& repository, std::string_view plaintext);
// Seals the compact JSON text of a value.
Result<std::string> encrypt_private_payload(Repository& repository, const json::Value& value);
// Opens EncryptedValue text into its plaintext, with the checks in order.
Result<std::string> open_private_text(Repository& repository, std::string_view sealed);
Result<records::PrivateRecordData> decrypt_record_payload(Repository& repository, std::string_view sealed);
Result<json::Value> decrypt_payload_value(Repository& repository, std::string_view sealed);

// The local data key: the preset key when there is one; else the cached key;
// else the secure store's item, created on first use. A new key is never
// created while sealed rows exist, and an item that is locked or unreadable is
// never replaced.
Result<crypto::Key> load_local_data_key(Repository& repository);
// The managed workspace's key, cached per workspace id, created on first use.
// Never the preset data key: that key stands for the local data key alone.
Result<crypto::Key> load_workspace_key(Repository& repository, std::string_view workspace_id);

// 1 to 128 bytes of ASCII letters, digits and "-".
Status validate_connector_id(std::string_view connector_id);
// The connector's secret, or nothing when the store has no item for it.
Result<std::optional<std::string>> read_connector_secret(SecretStore& secrets, std::string_view connector_id);

// SHA-256 as 64 lower-case hexadecimal characters.
inline std::string sha256_hex(std::string_view bytes) { return crypto::sha256_hex(bytes); }

}  // namespace tovrin
