// SecretStore over the Secret Service (libsecret). Every item carries the
// schema's two string attributes, service and account. Nothing here unlocks a
// collection or an item: a headless desktop has no one to answer a prompt, and
// a locked item must read as "locked", never as "missing".

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "repository/secret_store.h"

namespace tovrin::repository {
namespace {

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ItemsPtr = std::unique_ptr<GList, ItemListFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

constexpr std::string_view kSchemaSuffix = ".Secret";
// Null-terminated: the storage of a join_v ends in a zero.
constexpr std::string_view kSchemaName = join_v<identity::kAppIdentifier, kSchemaSuffix>;

const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = kSchemaName.data();
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

std::string take_message(GError* raw) {
  ErrorPtr error(raw);
  return error && error->message ? error->message : "unknown secure-store failure";
}

Result<ServicePtr> get_service() {
  GError* error = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (!service) return fail(take_message(error));
  if (error) g_error_free(error);
  return service;
}

// The attribute table borrows the strings; they must outlive it.
AttributesPtr attributes_for(const std::string& service, const std::string& account) {
  AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return table;
}

Result<ItemsPtr> search(
    SecretService* service, const std::string& service_name, const std::string& account, SecretSearchFlags flags
) {
  auto attributes = attributes_for(service_name, account);
  GError* error = nullptr;
  // SECRET_SEARCH_UNLOCK is deliberately absent: locked items come back locked.
  ItemsPtr items(secret_service_search_sync(
      service, schema(), attributes.get(), static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), nullptr, &error
  ));
  if (error) return fail(take_message(error));
  return items;
}

class LibsecretStore final : public SecretStore {
 public:
  Status connect() override {
    TRY(get_service());
    return {};
  }

  SecretRead read(std::string_view service_name, std::string_view account) override {
    auto service = get_service();
    if (!service) return SecretRead::failed(service.error());
    auto items = search(service->get(), std::string(service_name), std::string(account), SECRET_SEARCH_LOAD_SECRETS);
    if (!items) return SecretRead::failed(items.error());
    bool any_locked = false;
    for (GList* node = items->get(); node; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      if (secret_item_get_locked(item)) {
        any_locked = true;
        continue;
      }
      ValuePtr value(secret_item_get_secret(item));
      if (!value) {
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, nullptr, &error)) return SecretRead::failed(take_message(error));
        value.reset(secret_item_get_secret(item));
      }
      if (!value) return SecretRead::failed("the secure-store item has no value");
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      return SecretRead::found(std::string(bytes, length));
    }
    if (any_locked) return SecretRead::failed(std::string(kLockedItemText));
    return SecretRead::missing();
  }

  Status save(std::string_view service_name, std::string_view account, std::string_view secret) override {
    ServicePtr service = TRY(get_service());
    // Writing into a locked collection would ask the Secret Service to prompt
    // for its password; refuse instead, in words the user can act on.
    switch (TRY(default_collection_state(service.get()))) {
      case KeyringState::open: break;
      case KeyringState::locked: return fail(std::string(kKeyringLockedText));
      case KeyringState::absent: return fail(std::string(kKeyringAbsentText));
    }
    GError* error = nullptr;

    const std::string service_text(service_name);
    const std::string account_text(account);
    auto attributes = attributes_for(service_text, account_text);
    const std::string label = service_text + " " + account_text;
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    if (!secret_service_store_sync(
            service.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
            &error
        )) {
      return fail(take_message(error));
    }
    return {};
  }

  Status remove(std::string_view service_name, std::string_view account) override {
    ServicePtr service = TRY(get_service());
    ItemsPtr items = TRY(search(service.get(), std::string(service_name), std::string(account), SECRET_SEARCH_NONE));
    for (GList* node = items.get(); node; node = node->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) return fail(std::string(kLockedItemText));
    }
    for (GList* node = items.get(); node; node = node->next) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &error)) {
        return fail(take_message(error));
      }
    }
    return {};
  }

  Result<KeyringState> keyring_state() override {
    ServicePtr service = TRY(get_service());
    return default_collection_state(service.get());
  }

 private:
  static Result<KeyringState> default_collection_state(SecretService* service) {
    GError* error = nullptr;
    CollectionPtr collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error)
    );
    if (error) return fail(take_message(error));
    if (!collection) return KeyringState::absent;
    return secret_collection_get_locked(collection.get()) ? KeyringState::locked : KeyringState::open;
  }
};

}  // namespace

std::shared_ptr<SecretStore> make_libsecret_store() { return std::make_shared<LibsecretStore>(); }

}  // namespace tovrin::repository
