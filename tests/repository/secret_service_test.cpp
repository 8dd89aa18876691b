// The libsecret store against a real Secret Service: a private D-Bus session
// with its own GNOME keyring (see with_secret_service.sh), one per case.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "repository/secret_store.h"

namespace tovrin {
namespace {

constexpr std::string_view kService = "org.tovrin.desktop";

// Locks the default collection. Locking needs no prompt; unlocking would.
void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "");
  GList* objects = g_list_append(nullptr, collection);
  const int locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  EXPECT_EQ(locked, 1) << (error ? error->message : "");
  EXPECT_TRUE(secret_collection_get_locked(collection));
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  if (error) g_error_free(error);
}

class SecretService : public ::testing::Test {
 protected:
  std::shared_ptr<SecretStore> store = make_libsecret_store();
};

TEST_F(SecretService, SavesReadsReplacesAndRemovesItems) {
  ASSERT_TRUE(store->connect());
  EXPECT_EQ(store->read(kService, "local-data-key-v1").outcome, SecretRead::Outcome::missing);

  ASSERT_TRUE(store->save(kService, "local-data-key-v1", "first"));
  ASSERT_TRUE(store->save("org.tovrin.desktop.connector", "local-data-key-v1", "other service"));
  ASSERT_TRUE(store->save(kService, "local-data-key-v1", "second"));
  auto read = store->read(kService, "local-data-key-v1");
  ASSERT_EQ(read.outcome, SecretRead::Outcome::found) << read.value;
  EXPECT_EQ(read.value, "second");
  EXPECT_EQ(store->read("org.tovrin.desktop.connector", "local-data-key-v1").value, "other service");

  ASSERT_TRUE(store->remove(kService, "local-data-key-v1"));
  EXPECT_EQ(store->read(kService, "local-data-key-v1").outcome, SecretRead::Outcome::missing);
  EXPECT_TRUE(store->remove(kService, "local-data-key-v1")) << "removing a missing item succeeds";
  EXPECT_EQ(store->read("org.tovrin.desktop.connector", "local-data-key-v1").value, "other service");
}

TEST_F(SecretService, KeepsUnicodeSecretsByteForByte) {
  const std::string secret = "sk-\xC3\xA9\xE2\x82\xAC \t\"quoted\"";
  ASSERT_TRUE(store->save("org.tovrin.desktop.connector", "openai-1", secret));
  EXPECT_EQ(store->read("org.tovrin.desktop.connector", "openai-1").value, secret);
}

TEST_F(SecretService, LockedItemIsNotMissing) {
  ASSERT_TRUE(store->save(kService, "local-data-key-v1", "present"));
  lock_default_collection();

  const auto read = store->read(kService, "local-data-key-v1");
  EXPECT_EQ(read.outcome, SecretRead::Outcome::failed);
  EXPECT_EQ(read.value, kLockedItemText);

  // Absent items in a locked collection still read as missing, but nothing
  // can be written there without a prompt.
  EXPECT_EQ(store->read(kService, "never-saved").outcome, SecretRead::Outcome::missing);
  const auto save = store->save(kService, "never-saved", "x");
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error(), "the secure store is locked");
  const auto remove = store->remove(kService, "local-data-key-v1");
  ASSERT_FALSE(remove);
  EXPECT_EQ(remove.error(), kLockedItemText);
}

TEST(SecretServiceWithoutBus, EveryOperationFailsWithTheBusText) {
  if (!std::getenv("TOVRIN_TEST_NO_BUS")) GTEST_SKIP() << "runs only in the no-bus CTest entry";
  auto store = make_libsecret_store();
  const auto connected = store->connect();
  ASSERT_FALSE(connected);
  EXPECT_FALSE(connected.error().empty());
  const auto read = store->read(kService, "local-data-key-v1");
  EXPECT_EQ(read.outcome, SecretRead::Outcome::failed);
  EXPECT_FALSE(read.value.empty());
  EXPECT_FALSE(store->save(kService, "local-data-key-v1", "x"));
  EXPECT_FALSE(store->remove(kService, "local-data-key-v1"));
}

}  // namespace
}  // namespace tovrin
