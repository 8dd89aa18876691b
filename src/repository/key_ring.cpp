#include "repository/key_ring.h"

#include <algorithm>

#include "common/base64.h"
#include "common/random.h"
#include "repository/repository.h"

namespace tovrin::repository {
namespace {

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

// A key item that cannot be read because the keyring is locked or has no
// collection: said in the user's words, since the key may well be there.
// Empty when the keyring is open.
Result<std::string_view> closed_keyring_text(SecretStore& secrets) {
  switch (TRY(secrets.keyring_state())) {
    case KeyringState::open: return std::string_view();
    case KeyringState::locked: return kKeyringLockedText;
    case KeyringState::absent: return kKeyringAbsentText;
  }
  return std::string_view();
}

Result<crypto::Key> random_key() {
  crypto::Key key{};
  TRY(random::fill(key));
  return key;
}

std::string_view key_bytes(const crypto::Key& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

// Whether any row holds a payload sealed with the local data key.
Result<bool> sealed_rows_exist(Repository& repository) {
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  sqlite::Statement query =
      TRY(connection.prepare("SELECT EXISTS(SELECT 1 FROM interviews) OR EXISTS(SELECT 1 FROM workspace_records) OR "
                             "EXISTS(SELECT 1 FROM profile_settings)"));
  TRY(query.bind_all());
  TRY(query.step());
  return TRY(query.boolean(0));
}

}  // namespace

Status check_keyring_unlocked(SecretStore& secrets) {
  auto closed = closed_keyring_text(secrets);
  if (!closed) return fail("could not ask the keyring whether it is unlocked: " + closed.error());
  if (!closed->empty()) return fail(std::string(*closed));
  const SecretRead key = secrets.read(kAppIdentifier, kLocalDataKeyAccount);
  if (key.outcome == SecretRead::Outcome::failed && key.value == kLockedItemText) {
    return fail(std::string(kKeyringLockedText));
  }
  return {};
}

KeyRing::KeyRing(std::shared_ptr<SecretStore> secrets, std::optional<crypto::Key> preset_data_key)
    : secrets_(std::move(secrets)), preset_data_key_(preset_data_key) {}

Result<crypto::Key> KeyRing::local_data_key(const std::function<Result<bool>()>& sealed_rows_exist) {
  if (preset_data_key_) return *preset_data_key_;
  auto guard = data_key_lock_.lock();
  if (!guard) return fail("local data key cache is unavailable");
  if (data_key_) return *data_key_;

  SecretStore& secrets = *secrets_;
  if (auto connected = secrets.connect(); !connected) {
    return fail("secure-store initialization failed: " + connected.error());
  }
  const SecretRead read = secrets.read(kAppIdentifier, kLocalDataKeyAccount);
  switch (read.outcome) {
    case SecretRead::Outcome::found: {
      const crypto::Key key =
          TRY(decode_key(read.value, {"secure-store data key is invalid", "secure-store data key has the wrong length"})
          );
      data_key_ = key;
      return key;
    }
    case SecretRead::Outcome::missing: {
      // A locked keyring hides the key it keeps: that is no lost key.
      auto closed = closed_keyring_text(secrets);
      if (!closed) return fail("could not read data key: " + closed.error());
      if (!closed->empty()) return fail(std::string(*closed));
      // A fresh key would make every sealed row unreadable for good.
      if (TRY(sealed_rows_exist())) {
        return fail("local data key is missing from the secure store while encrypted data exists");
      }
      const crypto::Key key = TRY(random_key());
      if (auto saved = secrets.save(kAppIdentifier, kLocalDataKeyAccount, base64::encode(key_bytes(key))); !saved) {
        return fail("could not save data key: " + saved.error());
      }
      data_key_ = key;
      return key;
    }
    case SecretRead::Outcome::failed: break;
  }
  if (read.value == kLockedItemText) return fail(std::string(kKeyringLockedText));
  return fail("could not read data key: " + read.value);
}

Result<crypto::Key> KeyRing::workspace_key(std::string_view workspace_id, WorkspaceKeyCreation creation) {
  // A preset key stands for the local data key of a reconciliation run only:
  // the workspace key always comes from the store, or envelopes sealed here
  // would be unreadable to the service's other devices.
  auto guard = workspace_key_lock_.lock();
  if (!guard) return fail("workspace key cache is unavailable");
  if (auto cached = workspace_keys_.find(workspace_id); cached != workspace_keys_.end()) return cached->second;

  SecretStore& secrets = *secrets_;
  if (auto connected = secrets.connect(); !connected) {
    return fail("workspace secure-store initialization failed: " + connected.error());
  }
  const std::string account = std::string(kWorkspaceKeyAccountPrefix) + std::string(workspace_id);
  const SecretRead read = secrets.read(kAppIdentifier, account);
  crypto::Key key{};
  switch (read.outcome) {
    case SecretRead::Outcome::found:
      key = TRY(decode_key(read.value, {"workspace key is invalid", "workspace key has the wrong length"}));
      break;
    case SecretRead::Outcome::missing: {
      auto closed = closed_keyring_text(secrets);
      if (!closed) return fail("could not read workspace key: " + closed.error());
      if (!closed->empty()) return fail(std::string(*closed));
      if (creation == WorkspaceKeyCreation::existing_only) return fail("managed workspace key is missing");
      key = TRY(random_key());
      if (auto saved = secrets.save(kAppIdentifier, account, base64::encode(key_bytes(key))); !saved) {
        return fail("could not save workspace key: " + saved.error());
      }
      break;
    }
    case SecretRead::Outcome::failed:
      if (read.value == kLockedItemText) return fail(std::string(kKeyringLockedText));
      return fail("could not read workspace key: " + read.value);
  }
  workspace_keys_.emplace(std::string(workspace_id), key);
  return key;
}

Result<crypto::Key> load_local_data_key(Repository& repository) {
  return repository.keys().local_data_key([&repository] { return sealed_rows_exist(repository); });
}

Result<crypto::Key> load_workspace_key(
    Repository& repository, std::string_view workspace_id, WorkspaceKeyCreation creation
) {
  return repository.keys().workspace_key(workspace_id, creation);
}

}  // namespace tovrin::repository
