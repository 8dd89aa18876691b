#include "repository/encryption.h"

#include <algorithm>
#include <array>

#include "common/base64.h"
#include "common/json/decode.h"
#include "common/json/reader.h"
#include "common/random.h"
#include "records/writers.h"
#include "repository/repository.h"
#include "repository/secret_store.h"
#include "repository/limits.h"

namespace tovrin {

const json::StructSpec<EncryptedValue>& json_struct(json::Tag<EncryptedValue>) {
  static const json::StructSpec<EncryptedValue> spec("EncryptedValue",
                                                     {
                                                         json::field<&EncryptedValue::version>("version"),
                                                         json::field<&EncryptedValue::nonce>("nonce"),
                                                         json::field<&EncryptedValue::ciphertext>("ciphertext"),
                                                     });
  return spec;
}

namespace {

// The decoder's own copy of the private part, so that its field table lives
// here beside the format it reads.
struct PrivateRecordDocument {
  std::vector<std::string> tags;
  std::string notes;
  json::Value metadata;
};

const json::StructSpec<PrivateRecordDocument>& json_struct(json::Tag<PrivateRecordDocument>) {
  static const json::StructSpec<PrivateRecordDocument> spec(
      "PrivateRecordData", {
                               json::field<&PrivateRecordDocument::tags>("tags"),
                               json::field<&PrivateRecordDocument::notes>("notes"),
                               json::field<&PrivateRecordDocument::metadata>("metadata"),
                           });
  return spec;
}

constexpr std::string_view kSealFailed = "local encryption failed";

// The part of a key item's read shared by the data key and workspace keys.
struct KeyItemTexts {
  std::string_view invalid;       // the password is not canonical base64
  std::string_view wrong_length;  // it is not 32 bytes
};

Result<crypto::Key> decode_key(std::string_view password, const KeyItemTexts& texts) {
  auto bytes = base64::decode(password);
  if (!bytes) return fail(std::string(texts.invalid));
  if (bytes->size() != crypto::kKeyBytes) return fail(std::string(texts.wrong_length));
  crypto::Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<crypto::Key> random_key() {
  crypto::Key key{};
  TRY(random::fill(key));
  return key;
}

std::string_view key_bytes(const crypto::Key& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

// Whether any row holds a payload sealed with the local data key.
Result<bool> sealed_rows_exist(Repository& repository) {
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  sqlite::Statement query = TRY(connection.prepare(
      "SELECT EXISTS(SELECT 1 FROM interviews) OR EXISTS(SELECT 1 FROM workspace_records) OR "
      "EXISTS(SELECT 1 FROM profile_settings)"));
  TRY(query.bind_all());
  TRY(query.step());
  return TRY(query.boolean(0));
}

}  // namespace

namespace {

bool is_base64_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  });
}

// Every stored value has exactly the form write_encrypted_value gives; that
// form is read directly. Its two texts hold base64 characters only (nothing
// escaped), so the general reader would yield the same value. Anything else
// goes through the reader, with its messages.
std::optional<EncryptedValue> read_written_form(std::string_view text) {
  constexpr std::string_view kHead = R"({"version":1,"nonce":")";
  constexpr std::string_view kMiddle = R"(","ciphertext":")";
  constexpr std::string_view kTail = R"("})";
  if (text.size() < kHead.size() + kMiddle.size() + kTail.size() || !text.starts_with(kHead) ||
      !text.ends_with(kTail)) {
    return std::nullopt;
  }
  const std::string_view body = text.substr(kHead.size(), text.size() - kHead.size() - kTail.size());
  const std::size_t nonce_end = body.find('"');
  if (nonce_end == std::string_view::npos || body.substr(nonce_end, kMiddle.size()) != kMiddle) return std::nullopt;
  const std::string_view nonce = body.substr(0, nonce_end);
  const std::string_view ciphertext = body.substr(nonce_end + kMiddle.size());
  if (!is_base64_text(nonce) || !is_base64_text(ciphertext)) return std::nullopt;
  return EncryptedValue{1, std::string(nonce), std::string(ciphertext)};
}

}  // namespace

Result<EncryptedValue> parse_encrypted_value(std::string_view text) {
  if (auto written = read_written_form(text)) return std::move(*written);
  return json::decode_text<EncryptedValue>(text);
}

Result<records::PrivateRecordData> parse_private_record_data(std::string_view text) {
  PrivateRecordDocument document = TRY(json::decode_text<PrivateRecordDocument>(text));
  return records::PrivateRecordData{std::move(document.tags), std::move(document.notes),
                                    std::move(document.metadata)};
}

std::string write_encrypted_value(const EncryptedValue& value) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("version");
  writer.unsigned_integer(value.version);
  writer.key("nonce");
  writer.string(value.nonce);
  writer.key("ciphertext");
  writer.string(value.ciphertext);
  writer.end_object();
  return out;
}

std::string write_private_record_data(const records::PrivateRecordData& data) {
  return json::to_text(data);
}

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

Result<crypto::Key> load_local_data_key(Repository& repository) {
  if (repository.preset_data_key_) return *repository.preset_data_key_;
  auto guard = repository.data_key_lock_.lock();
  if (!guard) return fail("local data key cache is unavailable");
  if (repository.data_key_) return *repository.data_key_;

  SecretStore& secrets = repository.secrets();
  if (auto connected = secrets.connect(); !connected) {
    return fail("secure-store initialization failed: " + connected.error());
  }
  const SecretRead read = secrets.read(kApplicationIdentifier, kLocalDataKeyAccount);
  switch (read.outcome) {
    case SecretRead::Outcome::found: {
      const crypto::Key key = TRY(decode_key(
          read.value, {"secure-store data key is invalid", "secure-store data key has the wrong length"}));
      repository.data_key_ = key;
      return key;
    }
    case SecretRead::Outcome::missing: {
      // A fresh key would make every sealed row unreadable for good.
      if (TRY(sealed_rows_exist(repository))) {
        return fail("local data key is missing from the secure store while encrypted data exists");
      }
      const crypto::Key key = TRY(random_key());
      if (auto saved = secrets.save(kApplicationIdentifier, kLocalDataKeyAccount, base64::encode(key_bytes(key)));
          !saved) {
        return fail("could not save data key: " + saved.error());
      }
      repository.data_key_ = key;
      return key;
    }
    case SecretRead::Outcome::failed:
      break;
  }
  return fail("could not read data key: " + read.value);
}

Result<crypto::Key> load_workspace_key(Repository& repository, std::string_view workspace_id) {
  // The preset key is the local data key of a reconciliation run; sealing
  // envelopes with it would make them unreadable to the service's clients.
  if (repository.preset_data_key_) return fail("workspace key is unavailable with a preset data key");
  auto guard = repository.workspace_key_lock_.lock();
  if (!guard) return fail("workspace key cache is unavailable");
  if (auto cached = repository.workspace_keys_.find(workspace_id); cached != repository.workspace_keys_.end()) {
    return cached->second;
  }

  SecretStore& secrets = repository.secrets();
  if (auto connected = secrets.connect(); !connected) {
    return fail("workspace secure-store initialization failed: " + connected.error());
  }
  const std::string account = std::string(kWorkspaceKeyAccountPrefix) + std::string(workspace_id);
  const SecretRead read = secrets.read(kApplicationIdentifier, account);
  crypto::Key key{};
  switch (read.outcome) {
    case SecretRead::Outcome::found:
      key = TRY(decode_key(read.value, {"workspace key is invalid", "workspace key has the wrong length"}));
      break;
    case SecretRead::Outcome::missing:
      key = TRY(random_key());
      if (auto saved = secrets.save(kApplicationIdentifier, account, base64::encode(key_bytes(key))); !saved) {
        return fail("could not save workspace key: " + saved.error());
      }
      break;
    case SecretRead::Outcome::failed:
      return fail("could not read workspace key: " + read.value);
  }
  repository.workspace_keys_.emplace(std::string(workspace_id), key);
  return key;
}

Status validate_connector_id(std::string_view connector_id) {
  const bool valid_length = !connector_id.empty() && connector_id.size() <= kMaxConnectorIdBytes;
  const bool valid_characters = std::all_of(connector_id.begin(), connector_id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!valid_length || !valid_characters) return fail("connector identifier is invalid");
  return {};
}

Result<std::optional<std::string>> read_connector_secret(SecretStore& secrets, std::string_view connector_id) {
  TRY(validate_connector_id(connector_id));
  TRY(secrets.connect());
  SecretRead read = secrets.read(kConnectorSecretService, connector_id);
  switch (read.outcome) {
    case SecretRead::Outcome::found:
      return std::optional<std::string>(std::move(read.value));
    case SecretRead::Outcome::missing:
      return std::optional<std::string>();
    case SecretRead::Outcome::failed:
      break;
  }
  return fail(std::move(read.value));
}

}  // namespace tovrin
