// Profile settings: the save's rules in order, and the stored row.

#include "repository/profile_settings.h"
#include "test_support.h"

namespace tovrin::repository {
namespace {

using records::ProfileSettingsInput;
using testing::RepositoryTest;

class ProfileSettingsTest : public RepositoryTest {};

TEST_F(ProfileSettingsTest, DefaultsWhileNothingIsStored) {
  const auto settings = load_profile_settings(*repository);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(*settings, records::ProfileSettings{});
  EXPECT_FALSE(secrets->get("org.tovrin.desktop", "local-data-key-v1")) << "reading defaults needs no key";
}

TEST_F(ProfileSettingsTest, RulesRunInOrder) {
  struct Case {
    ProfileSettingsInput input;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {{std::string(120, 'n'), "", {}, false}, nullptr},
      {{std::string(118, 'n') + "  ", "", {}, false}, nullptr},
      {{std::string(119, 'n') + "  ", "no-at-sign", {}, false}, "profile name is too long"},
      {{"Ada", "  ", {}, false}, nullptr},
      {{"Ada", "ada.example.com", {}, false}, "primary email is invalid"},
      {{"Ada", "ada@example.com", {"a@x.io", " ", "b@x.io"}, false}, nullptr},
      {{"Ada", "ada@example.com", {"a@x.io", "nope", "b@x.io"}, false}, "only two verified aliases are supported"},
      {{"Ada", "ada@example.com", {"nope"}, false}, "email aliases must be valid and distinct"},
      {{"Ada", "ada@example.com", {" ADA@Example.com "}, false}, "email aliases must be valid and distinct"},
      {{"Ada", "ada@example.com", {"a@x.io", "A@X.IO"}, false}, nullptr},
  };
  for (const auto& c : cases) {
    const auto saved = save_profile_settings(*repository, c.input);
    if (c.message) {
      ASSERT_FALSE(saved) << c.input.profile_name;
      EXPECT_EQ(saved.error(), c.message);
    } else {
      EXPECT_TRUE(saved) << saved.error();
    }
  }
}

TEST_F(ProfileSettingsTest, SaveNormalisesAndReadsBack) {
  const auto saved =
      save_profile_settings(*repository, {"  Ada Lovelace ", " ADA@Example.COM ", {"", " İX@Y.io", "a@x.io"}, true});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->profile_name, "Ada Lovelace");
  EXPECT_EQ(saved->primary_email, "ada@example.com");
  EXPECT_EQ(saved->email_aliases, (std::vector<std::string>{"i\xCC\x87x@y.io", "a@x.io"}));
  EXPECT_TRUE(saved->telemetry_enabled);
  EXPECT_FALSE(saved->updated_at.empty());
  EXPECT_EQ(load_profile_settings(*repository).value(), *saved);
  EXPECT_EQ(scalar("SELECT instr(private_payload, 'x@') FROM profile_settings"), "0") << "aliases are sealed";
  EXPECT_EQ(
      scalar("SELECT entity_kind||'|'||entity_id||'|'||summary FROM activity_entries"),
      "settings|profile|Updated local profile and privacy settings"
  );

  ASSERT_TRUE(save_profile_settings(*repository, {"Ada", "", {}, false}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM profile_settings"), "1");
  EXPECT_EQ(load_profile_settings(*repository).value().email_aliases, std::vector<std::string>{});
}

TEST(AliasHelpers, CursorAndStringCollection) {
  const std::vector<std::string> input = {" ", "B@X.IO", "\t", "c@x.io"};
  std::span<const std::string> aliases(input);
  auto cursor = aliases.begin();
  EXPECT_EQ(next_normalized_email_alias(cursor, aliases.end()), "b@x.io");
  EXPECT_EQ(next_normalized_email_alias(cursor, aliases.end()), "c@x.io");
  EXPECT_EQ(next_normalized_email_alias(cursor, aliases.end()), std::nullopt);
  EXPECT_EQ(
      collect_alias_strings(json::Value::array({"a", 1, nullptr, "b", json::Value::array()})),
      (std::vector<std::string>{"a", "b"})
  );
}

}  // namespace
}  // namespace tovrin::repository
