#pragma once
// The platform's store of small secrets (the Secret Service on Linux). Items
// are addressed by a service and an account; values are bytes.
//
// A locked item is not a missing item: readers report it as a failure so that
// nobody creates a replacement for a secret that exists but cannot be read
// right now.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/constexpr_join.h"
#include "common/identity.h"
#include "common/result.h"

namespace tovrin::repository {

// The application identifier is the service of the key items.
using identity::kAppIdentifier;
inline constexpr std::string_view kConnectorServiceSuffix = ".connector";
// Service of the connector secrets; the account is the connector id.
inline constexpr std::string_view kConnectorSecretService = join_v<identity::kAppIdentifier, kConnectorServiceSuffix>;

struct SecretRead {
  enum class Outcome { found, missing, failed };
  Outcome outcome = Outcome::missing;
  std::string value;  // the secret when found, the store's text when failed

  static SecretRead found(std::string secret) { return {Outcome::found, std::move(secret)}; }
  static SecretRead missing() { return {Outcome::missing, {}}; }
  static SecretRead failed(std::string text) { return {Outcome::failed, std::move(text)}; }
};

// The collection new items go to (the default one, "login" with GNOME
// Keyring). A locked one hides its items from a search, so a key kept there
// reads as missing until it is unlocked.
enum class KeyringState { open, locked, absent };

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Reaches the store. Its failure is the "initialization" failure of the
  // callers; the text is the store's own.
  virtual Status connect() = 0;
  // Looks the item up without unlocking anything.
  virtual SecretRead read(std::string_view service, std::string_view account) = 0;
  // Creates the item or replaces its value.
  virtual Status save(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // Deletes the item; an item that does not exist counts as deleted.
  virtual Status remove(std::string_view service, std::string_view account) = 0;
  // The state of the collection new items go to, without unlocking it.
  virtual Result<KeyringState> keyring_state() = 0;
};

// The Secret Service through libsecret (D-Bus session bus).
std::shared_ptr<SecretStore> make_libsecret_store();

// The text a locked item is reported with.
inline constexpr std::string_view kLockedItemText = "the secure-store item is locked";

// What the user is told when the keyring is locked or has no collection to
// keep items in: either way the key may well exist, so nothing reads as a
// lost key, and the store's own words stay out of it.
inline constexpr std::string_view kKeyringLockedText =
    "Your keyring did not unlock, so Tovrin cannot read the key of your workspace. Your workspace is untouched. "
    "Start Tovrin again and give the keyring's password (or unlock the keyring, then choose Retry loading).";
inline constexpr std::string_view kKeyringAbsentText =
    "Your keyring has no default keyring to keep the key of your workspace in, so Tovrin will not save anything. "
    "Your workspace is untouched. Start Tovrin again and give the keyring's password, or set up your desktop "
    "session's keyring (GNOME Keyring or KWallet), then choose Retry loading.";

}  // namespace tovrin::repository
