#pragma once
// The stored forms of sealed data. Every private payload is stored as an
// EncryptedValue text: {"version":1,"nonce":base64,"ciphertext":base64}, the
// ciphertext carrying its 16-byte AES-256-GCM tag; a record's private part is
// sealed as {"tags":[...],"notes":"...","metadata":...}. Pure: no keys here.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/decode.h"
#include "common/result.h"
#include "records/types.h"

namespace tovrin::repository {

struct EncryptedValue {
  std::uint32_t version = 0;
  std::string nonce;       // standard base64 of the 12-byte nonce
  std::string ciphertext;  // standard base64 of ciphertext + tag

  bool operator==(const EncryptedValue&) const = default;
};

const json::StructSpec<EncryptedValue>& json_struct(json::Tag<EncryptedValue>);

// Readers: an object with the three keys (a missing or repeated key is an
// error naming it and the position; other keys are ignored) or an array of
// the values in order.
Result<EncryptedValue> parse_encrypted_value(std::string_view text);
Result<records::PrivateRecordData> parse_private_record_data(std::string_view text);
// Compact writers, members in declaration order.
std::string write_encrypted_value(const EncryptedValue& value);
std::string write_private_record_data(const records::PrivateRecordData& data);

}  // namespace tovrin::repository
