// The libsecret store against a real Secret Service: a private D-Bus session
// with its own GNOME keyring (see with_secret_service.sh), one per case.

#include <gtest/gtest.h>

#include <cstdlib>

#include "harness/secret_service_lock.h"
#include "repository/encryption.h"
#include "repository/profile_settings.h"
#include "repository/secret_store.h"
#include "test_support.h"

namespace tovrin::repository {
namespace {

constexpr std::string_view kService = "org.tovrin.desktop";

using tovrin::testing::lock_default_collection;

class LibsecretStore : public ::testing::Test {
 protected:
  std::shared_ptr<SecretStore> store = make_libsecret_store();
};

TEST_F(LibsecretStore, SavesReadsReplacesAndRemovesItems) {
  ASSERT_TRUE(store->connect());
  EXPECT_EQ(store->keyring_state().value(), KeyringState::open);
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

TEST_F(LibsecretStore, KeepsUnicodeSecretsByteForByte) {
  const std::string secret = "sk-\xC3\xA9\xE2\x82\xAC \t\"quoted\"";
  ASSERT_TRUE(store->save("org.tovrin.desktop.connector", "openai-1", secret));
  EXPECT_EQ(store->read("org.tovrin.desktop.connector", "openai-1").value, secret);
}

TEST_F(LibsecretStore, LockedItemIsNotMissing) {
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
  EXPECT_EQ(save.error(), kKeyringLockedText);
  EXPECT_EQ(store->keyring_state().value(), KeyringState::locked);
  const auto remove = store->remove(kService, "local-data-key-v1");
  ASSERT_FALSE(remove);
  EXPECT_EQ(remove.error(), kLockedItemText);
}

// The repository's keys through the real store: created once, read back by a
// later process, and never replaced while their collection is locked.
TEST_F(LibsecretStore, RepositoryKeysSurviveRestartsAndLockedKeysAreNotReplaced) {
  testing::TempDir dir;
  auto first = open_repository(dir.path(), store);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(save_profile_settings(**first, {"Ada", "ada@example.com", {"a@x.io"}, false}));
  const auto key = store->read(kService, "local-data-key-v1");
  ASSERT_EQ(key.outcome, SecretRead::Outcome::found);
  EXPECT_EQ(key.value.size(), 44u);

  auto second = open_repository(dir.path(), make_libsecret_store());
  ASSERT_TRUE(second) << second.error();
  const auto settings = load_profile_settings(**second);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->email_aliases, std::vector<std::string>{"a@x.io"});
  EXPECT_EQ(
      load_workspace_key(**second, "3f1c2d4e-0000-4000-8000-000000000001").value(),
      load_workspace_key(**second, "3f1c2d4e-0000-4000-8000-000000000001").value()
  );

  lock_default_collection();
  auto third = open_repository(dir.path(), make_libsecret_store());
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(load_profile_settings(**third).error(), kKeyringLockedText);
  EXPECT_EQ(load_workspace_key(**third, "3f1c2d4e-0000-4000-8000-000000000002").error(), kKeyringLockedText);
  EXPECT_EQ(store->read(kService, "local-data-key-v1").value, kLockedItemText);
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

  testing::TempDir dir;
  auto repository = open_repository(dir.path(), store);
  ASSERT_TRUE(repository) << repository.error();
  const auto key = load_local_data_key(**repository);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "secure-store initialization failed: " + connected.error());
}

}  // namespace
}  // namespace tovrin::repository
