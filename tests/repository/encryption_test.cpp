// Sealing, opening and the keys in the secure store (in-memory store here; the
// libsecret store has its own suite against a real Secret Service).

#include "common/base64.h"
#include "common/json/reader.h"
#include "harness/memory_secret_store.h"
#include "repository/connector_secrets.h"
#include "repository/encryption.h"
#include "repository/interviews.h"
#include "test_support.h"

namespace tovrin::repository {
namespace {

using testing::RepositoryTest;

constexpr std::string_view kApp = "org.tovrin.desktop";

std::string base64_of(std::string_view bytes) { return base64::encode(bytes); }

std::string envelope(std::string_view version, std::string_view nonce, std::string_view ciphertext) {
  return "{\"version\":" + std::string(version) + ",\"nonce\":\"" + std::string(nonce) + "\",\"ciphertext\":\"" +
         std::string(ciphertext) + "\"}";
}

class Encryption : public RepositoryTest {
 protected:
  std::string seal(std::string_view text) { return seal_private_text(*repository, text).value(); }
};

TEST_F(Encryption, SealingTwiceGivesDifferentEnvelopesThatOpenAlike) {
  const std::string a = seal("{\"notes\":\"x\"}");
  const std::string b = seal("{\"notes\":\"x\"}");
  EXPECT_NE(a, b);
  auto parsed = parse_encrypted_value(a).value();
  EXPECT_EQ(parsed.version, 1u);
  EXPECT_EQ(base64::decode(parsed.nonce).value().size(), 12u);
  EXPECT_EQ(a.rfind("{\"version\":1,\"nonce\":\"", 0), 0u) << a;
  EXPECT_EQ(open_private_text(*repository, a).value(), "{\"notes\":\"x\"}");
  EXPECT_EQ(open_private_text(*repository, b).value(), "{\"notes\":\"x\"}");
}

TEST_F(Encryption, ArrayFormOpensLikeTheObjectForm) {
  const auto parsed = parse_encrypted_value(seal("[1,2]")).value();
  const std::string array = "[1,\"" + parsed.nonce + "\",\"" + parsed.ciphertext + "\"]";
  EXPECT_EQ(open_private_text(*repository, array).value(), "[1,2]");
  EXPECT_EQ(decrypt_payload_value(*repository, array).value(), json::parse("[1,2]").value());
}

TEST_F(Encryption, EveryJsonSpellingOfAnEnvelopeOpensAlike) {
  const auto v = parse_encrypted_value(seal("{\"k\":1}")).value();
  std::string escaped = v.ciphertext;
  const auto slash = escaped.find('/');
  if (slash != std::string::npos) escaped.replace(slash, 1, "\\/");
  const std::string spellings[] = {
      envelope("1", v.nonce, v.ciphertext),
      "{\"nonce\":\"" + v.nonce + "\",\"version\":1,\"ciphertext\":\"" + v.ciphertext + "\"}",
      " {\"version\": 1, \"nonce\": \"" + v.nonce + "\", \"ciphertext\": \"" + v.ciphertext + "\"}\n",
      "{\"version\":1,\"nonce\":\"" + v.nonce + "\",\"ciphertext\":\"" + v.ciphertext + "\",\"extra\":[]}",
      envelope("1", v.nonce, escaped),
      envelope("1.0", v.nonce, v.ciphertext),
  };
  for (const auto& text : spellings) {
    auto opened = open_private_text(*repository, text);
    if (text.find("1.0") != std::string::npos) {
      EXPECT_EQ(
          opened.error(),
          "encrypted value is invalid: invalid type: floating point `1.0`, expected u32 at line 1 column 14"
      );
      continue;
    }
    ASSERT_TRUE(opened) << text << ": " << opened.error();
    EXPECT_EQ(*opened, "{\"k\":1}") << text;
  }
  EXPECT_EQ(
      open_private_text(*repository, envelope("1", v.nonce, v.ciphertext) + "x").error(),
      "encrypted value is invalid: trailing characters at line 1 column " +
          std::to_string(envelope("1", v.nonce, v.ciphertext).size() + 1)
  );
}

TEST_F(Encryption, OpeningChecksRunInOrder) {
  const auto good = parse_encrypted_value(seal("{}")).value();
  std::string altered = good.ciphertext;
  altered[0] = altered[0] == 'A' ? 'B' : 'A';
  const std::string nonce16 = base64_of(std::string(16, 'n'));
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"not json", "encrypted value is invalid: expected ident at line 1 column 2"},
      {"{\"version\":1,\"nonce\":\"AAAA\"}",
       "encrypted value is invalid: missing field `ciphertext` at line 1 column 28"},
      {"{\"version\":1,\"version\":1}", "encrypted value is invalid: duplicate field `version` at line 1 column 23"},
      {"7", "encrypted value is invalid: invalid type: integer `7`, expected struct EncryptedValue at line 1 column 1"},
      {envelope("2", "!", "!"), "unsupported encrypted value version"},
      {envelope("1", "AAAA=", good.ciphertext), "invalid nonce"},
      {envelope("1", good.nonce, good.ciphertext + "="), "invalid ciphertext"},
      {envelope("1", nonce16, good.ciphertext), "invalid nonce length"},
      {envelope("1", good.nonce, altered), "encrypted value authentication failed"},
  };
  for (const auto& c : cases) {
    auto opened = open_private_text(*repository, c.text);
    ASSERT_FALSE(opened) << c.text;
    EXPECT_EQ(opened.error(), c.message) << c.text;
  }
}

TEST_F(Encryption, UnsupportedVersionIsRefusedBeforeTheKeyIsRead) {
  secrets->fail_connect("no bus");
  reopen();  // empty caches
  EXPECT_EQ(open_private_text(*repository, envelope("2", "x", "y")).error(), "unsupported encrypted value version");
  EXPECT_EQ(
      open_private_text(*repository, envelope("1", base64_of(std::string(16, 'n')), "AAAA")).error(),
      "secure-store initialization failed: no bus"
  ) << "a well-formed nonce loads the key before its length is checked";
}

TEST_F(Encryption, PayloadReadersPassTheirMessagesThrough) {
  EXPECT_EQ(
      decrypt_record_payload(*repository, seal("{\"tags\":[],\"notes\":\"\"}")).error(),
      "missing field `metadata` at line 1 column 22"
  );
  EXPECT_EQ(
      decrypt_record_payload(*repository, seal("[]")).error(),
      "invalid length 0, expected struct PrivateRecordData with 3 elements at line 1 column 2"
  );
  const auto data =
      decrypt_record_payload(*repository, seal("{\"tags\":[\"a\"],\"notes\":\"n\",\"metadata\":{\"k\":1}}"));
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->tags, std::vector<std::string>{"a"});
  EXPECT_EQ(data->metadata, json::parse("{\"k\":1}").value());
  EXPECT_EQ(write_private_record_data(*data), "{\"tags\":[\"a\"],\"notes\":\"n\",\"metadata\":{\"k\":1}}");
}

TEST_F(Encryption, DataKeyIsCreatedOnceAndCached) {
  seal("x");
  const auto stored = secrets->get(kApp, "local-data-key-v1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 44u);
  const int reads = secrets->reads();
  seal("y");
  EXPECT_EQ(secrets->reads(), reads) << "the cached key answers";
  reopen();
  seal("z");
  EXPECT_EQ(secrets->get(kApp, "local-data-key-v1"), stored) << "a new process reads the same key";
}

TEST_F(Encryption, BadStoredKeysAreReportedAndNeverReplaced) {
  struct Case {
    std::string password;
    std::string message;
  } cases[] = {
      {base64_of(std::string(31, 'k')), "secure-store data key has the wrong length"},
      {"not base64!", "secure-store data key is invalid"},
      // The right 32 bytes without their "=" padding.
      {base64_of(std::string(32, 'k')).substr(0, 43), "secure-store data key is invalid"},
  };
  for (const auto& c : cases) {
    secrets->put(kApp, "local-data-key-v1", c.password);
    reopen();
    EXPECT_EQ(load_local_data_key(*repository).error(), c.message);
    EXPECT_EQ(secrets->get(kApp, "local-data-key-v1"), c.password);
    EXPECT_EQ(load_local_data_key(*repository).error(), c.message) << "failures are not cached";
  }
}

TEST_F(Encryption, StoreFailuresCarryTheirPrefixes) {
  secrets->fail_read("denied");
  EXPECT_EQ(load_local_data_key(*repository).error(), "could not read data key: denied");
  EXPECT_EQ(load_workspace_key(*repository, "w1").error(), "could not read workspace key: denied");
  secrets->fail_read("");
  secrets->fail_save("disk full");
  EXPECT_EQ(load_local_data_key(*repository).error(), "could not save data key: disk full");
  EXPECT_EQ(load_workspace_key(*repository, "w1").error(), "could not save workspace key: disk full");
  secrets->fail_connect("no bus");
  EXPECT_EQ(load_local_data_key(*repository).error(), "secure-store initialization failed: no bus");
  EXPECT_EQ(load_workspace_key(*repository, "w1").error(), "workspace secure-store initialization failed: no bus");
}

TEST_F(Encryption, LockedKeyIsNotReplaced) {
  seal("x");
  const auto stored = secrets->get(kApp, "local-data-key-v1");
  secrets->set_locked(kApp, "local-data-key-v1", true);
  reopen();
  EXPECT_EQ(load_local_data_key(*repository).error(), kKeyringLockedText);
  EXPECT_EQ(secrets->get(kApp, "local-data-key-v1"), stored);
}

// A keyring that did not unlock hides its items, so the key reads as
// missing: that is said as what it is, never as a lost key, and no key is
// made in its place.
TEST_F(Encryption, AKeyringThatDidNotUnlockIsNoLostKey) {
  seal("x");
  const auto stored = secrets->get(kApp, "local-data-key-v1");
  ASSERT_TRUE(secrets->remove(kApp, "local-data-key-v1"));
  for (const auto& [state, text] :
       {std::pair{KeyringState::locked, kKeyringLockedText}, std::pair{KeyringState::absent, kKeyringAbsentText}}) {
    SCOPED_TRACE(std::string(text));
    secrets->set_keyring_state(state);
    reopen();
    EXPECT_EQ(load_local_data_key(*repository).error(), text);
    EXPECT_EQ(load_workspace_key(*repository, "w1").error(), text);
    EXPECT_EQ(load_workspace_key(*repository, "w1", WorkspaceKeyCreation::existing_only).error(), text);
    EXPECT_FALSE(secrets->get(kApp, "local-data-key-v1")) << "no key was created";
    EXPECT_FALSE(secrets->get(kApp, "managed-workspace-key-v1-w1")) << "no key was created";
  }
  // Unlocked, the key is there again and nothing was replaced.
  secrets->put(kApp, "local-data-key-v1", *stored);
  secrets->set_keyring_state(KeyringState::open);
  reopen();
  EXPECT_TRUE(load_local_data_key(*repository));
  EXPECT_EQ(secrets->get(kApp, "local-data-key-v1"), stored);
}

TEST_F(Encryption, NoNewDataKeyWhileSealedRowsExist) {
  records::InterviewInput input;
  input.title = "Loop";
  input.stage = "technical";
  input.status = "scheduled";
  input.starts_at = "2026-03-01T10:00:00Z";
  input.timezone = "UTC";
  input.duration_minutes = 45;
  ASSERT_TRUE(upsert_interview(*repository, input));
  ASSERT_TRUE(secrets->remove(kApp, "local-data-key-v1"));
  reopen();
  EXPECT_EQ(
      load_interviews(*repository).error(),
      "local data key is missing from the secure store while encrypted data exists"
  );
  EXPECT_FALSE(secrets->get(kApp, "local-data-key-v1")) << "no key was created";
}

TEST_F(Encryption, WorkspaceKeysAreCachedPerWorkspace) {
  const auto a = load_workspace_key(*repository, "w-a").value();
  const auto b = load_workspace_key(*repository, "w-b").value();
  EXPECT_NE(a, b);
  EXPECT_EQ(
      secrets->get(kApp, "managed-workspace-key-v1-w-a"),
      base64_of(std::string_view(reinterpret_cast<const char*>(a.data()), a.size()))
  );
  reopen();
  EXPECT_EQ(load_workspace_key(*repository, "w-a").value(), a);
  secrets->put(kApp, "managed-workspace-key-v1-w-c", base64_of("short"));
  EXPECT_EQ(load_workspace_key(*repository, "w-c").error(), "workspace key has the wrong length");
  secrets->put(kApp, "managed-workspace-key-v1-w-d", "%%%");
  EXPECT_EQ(load_workspace_key(*repository, "w-d").error(), "workspace key is invalid");
}

TEST_F(Encryption, PresetKeyStandsForTheLocalDataKeyOnly) {
  crypto::Key preset{};
  preset.fill(7);
  secrets->fail_connect("must not be asked");
  auto opened = open_repository(data_dir(), secrets, preset);
  ASSERT_TRUE(opened) << opened.error();
  Repository& tool = **opened;
  EXPECT_EQ(load_local_data_key(tool).value(), preset);
  const std::string sealed = seal_private_text(tool, "{\"a\":1}").value();
  EXPECT_EQ(open_private_text(tool, sealed).value(), "{\"a\":1}");
  // The workspace key still comes from the store.
  EXPECT_EQ(load_workspace_key(tool, "w1").error(), "workspace secure-store initialization failed: must not be asked");
}

TEST(ConnectorSecrets, IdsAreCheckedBeforeTheStoreIsAsked) {
  MemorySecretStore store;
  store.put("org.tovrin.desktop.connector", "openai-1", "sk-1");
  EXPECT_EQ(read_connector_secret(store, "openai-1").value(), std::optional<std::string>("sk-1"));
  EXPECT_EQ(read_connector_secret(store, "gmail").value(), std::nullopt);
  store.fail_read("bus gone");
  EXPECT_EQ(read_connector_secret(store, "gmail").error(), "bus gone");
  store.fail_connect("no bus");
  EXPECT_EQ(read_connector_secret(store, "gmail").error(), "no bus");

  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"a", true},           {std::string(128, 'z'), true},  {"Connector-9-abc", true},
      {"", false},           {std::string(129, 'z'), false}, {"with_underscore", false},
      {"with space", false}, {"caf\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_connector_id(c.id).has_value(), c.valid) << c.id;
    if (!c.valid) {
      EXPECT_EQ(read_connector_secret(store, c.id).error(), "connector identifier is invalid");
    }
  }
}

TEST(Sha256, IsLowerCaseHex) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tovrin::repository
