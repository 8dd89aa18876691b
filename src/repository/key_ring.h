#pragma once
// The keys that seal private data, each read from the secure store once and
// then held for the life of the repository: the local data key and one key
// per managed workspace. Each cache has a lock of its own; a holder that
// leaves by an exception breaks that cache for every later taker.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/crypto.h"
#include "common/lock.h"
#include "common/result.h"
#include "repository/secret_store.h"

namespace tovrin::repository {

class Repository;

inline constexpr std::string_view kLocalDataKeyAccount = "local-data-key-v1";
inline constexpr std::string_view kWorkspaceKeyAccountPrefix = "managed-workspace-key-v1-";

// A workspace that already has a migration keeps the key its envelopes were
// sealed with: a fresh key there would seal data no other device can open.
enum class WorkspaceKeyCreation { on_first_use, existing_only };

class KeyRing {
 public:
  // With a preset data key (receipt reconciliation) the store is never asked
  // for the local data key.
  KeyRing(std::shared_ptr<SecretStore> secrets, std::optional<crypto::Key> preset_data_key);

  KeyRing(const KeyRing&) = delete;
  KeyRing& operator=(const KeyRing&) = delete;

  // The local data key: the preset key when there is one; else the cached
  // key; else the secure store's item, created on first use. A new key is
  // never created while `sealed_rows_exist` says sealed rows exist, and an
  // item that is locked or unreadable is never replaced.
  Result<crypto::Key> local_data_key(const std::function<Result<bool>()>& sealed_rows_exist);

  // The managed workspace's key, cached per workspace id, created on first
  // use unless `creation` forbids it ("managed workspace key is missing").
  // Always from the store, even with a preset data key: that key stands for
  // the local data key alone.
  Result<crypto::Key> workspace_key(
      std::string_view workspace_id, WorkspaceKeyCreation creation = WorkspaceKeyCreation::on_first_use
  );

 private:
  std::shared_ptr<SecretStore> secrets_;
  std::optional<crypto::Key> preset_data_key_;
  PoisonableMutex data_key_lock_;
  std::optional<crypto::Key> data_key_;  // guarded by data_key_lock_
  PoisonableMutex workspace_key_lock_;
  std::map<std::string, crypto::Key, std::less<>> workspace_keys_;  // guarded by workspace_key_lock_
};

// Whether the keyring can give the local data key: fails with
// kKeyringLockedText or kKeyringAbsentText when it did not unlock (no
// password given, a wrong one, a dismissed prompt) or has nowhere to keep
// the key, and with the store's text when it cannot say. Reaching the store
// at all is the caller's first check.
Status check_keyring_unlocked(SecretStore& secrets);

// The repository's keys; the local data key asks the database whether any
// sealed row exists before it would create a new key.
Result<crypto::Key> load_local_data_key(Repository& repository);
Result<crypto::Key> load_workspace_key(
    Repository& repository, std::string_view workspace_id,
    WorkspaceKeyCreation creation = WorkspaceKeyCreation::on_first_use
);

}  // namespace tovrin::repository
