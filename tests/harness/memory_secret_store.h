#pragma once
// An in-process secret store for tests and benchmarks, never linked into the
// application. It keeps the real store's rules that callers depend on: a
// locked item is reported as a failure with kLockedItemText, never as missing.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "repository/secret_store.h"

namespace tovrin::repository {

// Failures can be injected per operation; an
// item can be marked locked.
class MemorySecretStore final : public SecretStore {
 public:
  Status connect() override;
  SecretRead read(std::string_view service, std::string_view account) override;
  Status save(std::string_view service, std::string_view account, std::string_view secret) override;
  Status remove(std::string_view service, std::string_view account) override;
  Result<KeyringState> keyring_state() override;

  // Failure texts to answer with; an empty text means no failure.
  void fail_connect(std::string text);
  void fail_read(std::string text);
  void fail_save(std::string text);
  void fail_remove(std::string text);
  void set_locked(std::string_view service, std::string_view account, bool locked);
  // The state keyring_state() answers; open unless set.
  void set_keyring_state(KeyringState state);

  // Direct access for set-up and checks, bypassing the failure switches.
  void put(std::string_view service, std::string_view account, std::string_view secret);
  std::optional<std::string> get(std::string_view service, std::string_view account) const;
  int reads() const;
  int saves() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, std::string> items_;
  std::set<Key> locked_;
  KeyringState keyring_state_ = KeyringState::open;
  std::string connect_failure_, read_failure_, save_failure_, remove_failure_;
  int reads_ = 0;
  int saves_ = 0;
};

}  // namespace tovrin::repository
