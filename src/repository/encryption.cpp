#include "repository/encryption.h"

#include <array>

#include "common/base64.h"
#include "common/json/reader.h"
#include "common/random.h"

namespace tovrin::repository {
namespace {

constexpr std::string_view kSealFailed = "local encryption failed";

}  // namespace

Result<std::string> seal_private_text(Repository& repository, std::string_view plaintext) {
  std::array<unsigned char, crypto::kNonceBytes> nonce{};
  if (!random::fill(nonce)) return fail(std::string(kSealFailed));
  const crypto::Key key = TRY(load_local_data_key(repository));
  const std::string_view nonce_bytes(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  auto sealed = crypto::seal(key, nonce_bytes, plaintext);
  if (!sealed) return fail(std::string(kSealFailed));
  return write_encrypted_value({1, base64::encode(nonce_bytes), base64::encode(*sealed)});
}

Result<std::string> encrypt_private_payload(Repository& repository, const json::Value& value) {
  return seal_private_text(repository, json::to_json(value));
}

Result<std::string> open_private_text(Repository& repository, std::string_view sealed) {
  auto envelope = parse_encrypted_value(sealed);
  if (!envelope) return fail("encrypted value is invalid: " + envelope.error());
  if (envelope->version != 1) return fail("unsupported encrypted value version");
  auto nonce = base64::decode(envelope->nonce);
  if (!nonce) return fail("invalid nonce");
  auto ciphertext = base64::decode(envelope->ciphertext);
  if (!ciphertext) return fail("invalid ciphertext");
  // The key is loaded before the nonce length is checked, as every opening
  // has always done: a malformed value still loads (and if need be creates)
  // the key.
  const crypto::Key key = TRY(load_local_data_key(repository));
  if (nonce->size() != crypto::kNonceBytes) return fail("invalid nonce length");
  auto plaintext = crypto::open(key, *nonce, *ciphertext);
  if (!plaintext) return fail("encrypted value authentication failed");
  return std::move(*plaintext);
}

Result<records::PrivateRecordData> decrypt_record_payload(Repository& repository, std::string_view sealed) {
  const std::string plaintext = TRY(open_private_text(repository, sealed));
  return parse_private_record_data(plaintext);
}

Result<json::Value> decrypt_payload_value(Repository& repository, std::string_view sealed) {
  const std::string plaintext = TRY(open_private_text(repository, sealed));
  return json::parse(plaintext);
}

}  // namespace tovrin::repository
