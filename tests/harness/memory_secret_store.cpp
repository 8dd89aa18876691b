#include "harness/memory_secret_store.h"

namespace tovrin::repository {
namespace {

std::pair<std::string, std::string> key_of(std::string_view service, std::string_view account) {
  return {std::string(service), std::string(account)};
}

}  // namespace

Status MemorySecretStore::connect() {
  std::lock_guard lock(mutex_);
  if (!connect_failure_.empty()) return fail(connect_failure_);
  return {};
}

SecretRead MemorySecretStore::read(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (!read_failure_.empty()) return SecretRead::failed(read_failure_);
  const auto key = key_of(service, account);
  const auto it = items_.find(key);
  if (it == items_.end()) return SecretRead::missing();
  if (locked_.contains(key)) return SecretRead::failed(std::string(kLockedItemText));
  return SecretRead::found(it->second);
}

Status MemorySecretStore::save(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  ++saves_;
  if (!save_failure_.empty()) return fail(save_failure_);
  const auto key = key_of(service, account);
  if (locked_.contains(key)) return fail(std::string(kLockedItemText));
  items_[key] = std::string(secret);
  return {};
}

Status MemorySecretStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (!remove_failure_.empty()) return fail(remove_failure_);
  const auto key = key_of(service, account);
  if (locked_.contains(key)) return fail(std::string(kLockedItemText));
  items_.erase(key);
  return {};
}

Result<KeyringState> MemorySecretStore::keyring_state() {
  std::lock_guard lock(mutex_);
  if (!connect_failure_.empty()) return fail(connect_failure_);
  return keyring_state_;
}

void MemorySecretStore::set_keyring_state(KeyringState state) {
  std::lock_guard lock(mutex_);
  keyring_state_ = state;
}

void MemorySecretStore::fail_connect(std::string text) {
  std::lock_guard lock(mutex_);
  connect_failure_ = std::move(text);
}
void MemorySecretStore::fail_read(std::string text) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(text);
}
void MemorySecretStore::fail_save(std::string text) {
  std::lock_guard lock(mutex_);
  save_failure_ = std::move(text);
}
void MemorySecretStore::fail_remove(std::string text) {
  std::lock_guard lock(mutex_);
  remove_failure_ = std::move(text);
}

void MemorySecretStore::set_locked(std::string_view service, std::string_view account, bool locked) {
  std::lock_guard lock(mutex_);
  if (locked) {
    locked_.insert(key_of(service, account));
  } else {
    locked_.erase(key_of(service, account));
  }
}

void MemorySecretStore::put(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  items_[key_of(service, account)] = std::string(secret);
}

std::optional<std::string> MemorySecretStore::get(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  const auto it = items_.find(key_of(service, account));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

int MemorySecretStore::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}
int MemorySecretStore::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

}  // namespace tovrin::repository
