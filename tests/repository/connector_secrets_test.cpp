// Connector secrets against a real Secret Service: a private D-Bus session
// with its own unlocked GNOME keyring, one per case.
#include "repository/connector_secrets.h"

#include <gtest/gtest.h>

#include <string>

#include "harness/secret_service_lock.h"
#include "repository/secret_store.h"

namespace tovrin::repository {
namespace {

constexpr std::string_view kLengthMessage = "connector secret must contain 1–16384 bytes";

class ConnectorSecrets : public ::testing::Test {
 protected:
  std::optional<std::string> stored(std::string_view id) {
    auto read = read_connector_secret(*store, id);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::nullopt;
  }

  std::shared_ptr<SecretStore> store = make_libsecret_store();
};

TEST_F(ConnectorSecrets, StoresSecretsUpToTheLimitInBytes) {
  const std::string longest(16'384, 'k');
  ASSERT_TRUE(set_connector_secret(*store, "openai-1", longest));
  EXPECT_EQ(stored("openai-1"), longest);
  ASSERT_TRUE(set_connector_secret(*store, "openai-1", "replaced"));
  EXPECT_EQ(stored("openai-1"), "replaced");

  std::string three_byte_characters;
  for (int i = 0; i < 6'000; ++i) three_byte_characters += "€";  // 18,000 bytes, 6,000 characters
  const struct {
    const char* name;
    std::string secret;
  } refused[] = {{"one byte over", std::string(16'385, 'k')}, {"empty", ""}, {"18,000 bytes", three_byte_characters}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(set_connector_secret(*store, "openai-1", c.secret), Status(fail(std::string(kLengthMessage))));
    EXPECT_EQ(stored("openai-1"), "replaced");
  }
}

TEST_F(ConnectorSecrets, RefusesABadIdBeforeStoringAnything) {
  EXPECT_EQ(set_connector_secret(*store, "open ai", "key"), Status(fail("connector identifier is invalid")));
  ASSERT_TRUE(store->connect());
  EXPECT_EQ(store->read(kConnectorSecretService, "open ai").outcome, SecretRead::Outcome::missing);
  // The length is checked first, as the page shows the first failing rule.
  EXPECT_EQ(set_connector_secret(*store, "open ai", ""), Status(fail(std::string(kLengthMessage))));
  EXPECT_EQ(clear_connector_secret(*store, "open ai"), Status(fail("connector identifier is invalid")));
}

TEST_F(ConnectorSecrets, ClearingTwiceSucceedsAndTouchesNoOtherConnector) {
  ASSERT_TRUE(set_connector_secret(*store, "managed-1", "token"));
  ASSERT_TRUE(set_connector_secret(*store, "managed-2", "other"));
  EXPECT_TRUE(clear_connector_secret(*store, "managed-1"));
  EXPECT_EQ(stored("managed-1"), std::nullopt);
  EXPECT_TRUE(clear_connector_secret(*store, "managed-1"));
  EXPECT_EQ(stored("managed-2"), "other");
}

TEST_F(ConnectorSecrets, ALockedStoreAnswersWithItsOwnText) {
  ASSERT_TRUE(set_connector_secret(*store, "managed-1", "token"));
  testing::lock_default_collection();
  // A save says what the user can do about it, never the store's words.
  EXPECT_EQ(set_connector_secret(*store, "managed-1", "new"), Status(fail(std::string(kKeyringLockedText))));
  EXPECT_EQ(clear_connector_secret(*store, "managed-1"), Status(fail(std::string(kLockedItemText))));
  EXPECT_EQ(read_connector_secret(*store, "managed-1").error(), kLockedItemText);
}

}  // namespace
}  // namespace tovrin::repository
