#include "common/base64.h"
#include "common/crypto.h"
#include "common/random.h"
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <set>

namespace tovrin {
namespace {

TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 40; ++n) {
    auto decoded = base64::decode(base64::encode(bytes));
    ASSERT_TRUE(decoded) << n;
    EXPECT_EQ(*decoded, bytes);
    bytes += static_cast<char>(n * 37 + 200);
  }
  EXPECT_EQ(base64::encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64::encode("fo"), "Zm8=");
  EXPECT_EQ(base64::encode("\xFB\xFF"), "+/8=");
}

TEST(Base64, RefusesAnythingButTheCanonicalText) {
  for (const char* text :
       {"Zm8", "Zm9vYg", "Zm8=\n", " Zm8=", "Zm9=", "Zg==x", "Zh==", "Zm8==", "Z===", "====", "Zm-v", "Zm_v",
        "Zm9v Zm8="}) {
    EXPECT_FALSE(base64::decode(text)) << text;
  }
  EXPECT_FALSE(base64::decode("Zm=v"));
  EXPECT_FALSE(base64::decode("Zg==Zg=="));  // padding only at the very end
  EXPECT_EQ(*base64::decode(""), "");
}

TEST(Crypto, Sha256Hex) {
  EXPECT_EQ(crypto::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, Sha256HexShape) {
  const std::string digest = crypto::sha256_hex("abc");
  EXPECT_TRUE(crypto::is_sha256_hex(digest));
  EXPECT_TRUE(crypto::is_sha256_hex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  for (const std::string& wrong :
       {std::string(), digest.substr(1), digest + "0", digest.substr(1) + "g", digest.substr(1) + " ",
        " " + digest.substr(1), digest.substr(1) + "\xc3"}) {
    EXPECT_FALSE(crypto::is_sha256_hex(wrong)) << wrong;
  }
}

// The published test vectors (FIPS 180 examples), each fed whole and in
// pieces that fall short of, on and across the 64-byte block.
TEST(Crypto, DigestsMatchTheirVectorsHoweverTheBytesArrive) {
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string million(1'000'000, 'a');
  struct Case {
    crypto::DigestAlgorithm algorithm;
    const std::string& bytes;
    std::string_view hex;
  };
  const std::string empty, abc = "abc";
  const Case cases[] = {
      {crypto::DigestAlgorithm::sha1, empty, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {crypto::DigestAlgorithm::sha1, abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {crypto::DigestAlgorithm::sha1, two_blocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {crypto::DigestAlgorithm::sha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {crypto::DigestAlgorithm::sha256, empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {crypto::DigestAlgorithm::sha256, abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {crypto::DigestAlgorithm::sha256, two_blocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {crypto::DigestAlgorithm::sha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    const std::string label = (c.algorithm == crypto::DigestAlgorithm::sha1 ? "SHA-1 of " : "SHA-256 of ") +
                              std::to_string(c.bytes.size()) + " bytes";
    for (const std::size_t piece : std::initializer_list<std::size_t>{SIZE_MAX, 1, 7, 64, 65}) {
      crypto::Digest digest(c.algorithm);
      std::string_view rest = c.bytes;
      while (!rest.empty()) {
        const std::string_view part = rest.substr(0, piece);
        digest.update(part);
        rest.remove_prefix(part.size());
      }
      EXPECT_EQ(digest.finish_hex(), c.hex)
          << label << (piece == SIZE_MAX ? " whole" : " in pieces of " + std::to_string(piece));
    }
    if (c.algorithm == crypto::DigestAlgorithm::sha256) {
      crypto::Sha256 digest;
      digest.update(c.bytes);
      EXPECT_EQ(digest.finish_hex(), c.hex) << label;
      EXPECT_EQ(crypto::sha256_hex(c.bytes), c.hex) << label;
    }
  }
}

TEST(Crypto, SealedTextOpensOnlyUnchanged) {
  crypto::Key key{};
  ASSERT_TRUE(random::fill(key));
  const std::string nonce(12, '\x07');
  const std::string plain = "{\"notes\":\"private\"}";
  auto sealed = crypto::seal(key, nonce, plain);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), plain.size() + crypto::kTagBytes);
  EXPECT_EQ(*crypto::open(key, nonce, *sealed), plain);

  for (std::size_t i = 0; i < sealed->size(); ++i) {
    std::string tampered = *sealed;
    tampered[i] = static_cast<char>(tampered[i] ^ 0x01);
    EXPECT_EQ(crypto::open(key, nonce, tampered).error(), "decryption failed") << i;
  }
  crypto::Key other = key;
  other[0] ^= 0x80;
  EXPECT_FALSE(crypto::open(other, nonce, *sealed));
  EXPECT_FALSE(crypto::open(key, std::string(12, '\x08'), *sealed));
  EXPECT_FALSE(crypto::open(key, nonce, sealed->substr(0, 15)));
  EXPECT_FALSE(crypto::seal(key, "short", plain));
  EXPECT_EQ(*crypto::open(key, nonce, *crypto::seal(key, nonce, "")), "");
}

TEST(Random, UuidsAreVersion4LowerCaseAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = random::uuid_v4();
    ASSERT_TRUE(random::is_uuid(id)) << id;
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_FALSE(random::is_uuid("0123456789abcdef0123456789abcdef0123"));
  EXPECT_FALSE(random::is_uuid("g1234567-89ab-4def-8123-456789abcdef"));
}

TEST(Uuid, ReadsTheFourSpellingsAndNothingElse) {
  const uuid::Bytes bytes = {0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                             0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};
  for (const char* text :
       {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426F-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    EXPECT_EQ(uuid::parse(text), bytes) << text;
  }
  for (const char* text :
       {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044-10b1-426f-9247-bb680e5fe0c8a",
        "67e5504410b1426f9247bb680e5fe0cg", "67e55044_10b1-426f-9247-bb680e5fe0c8",
        "67e5504-410b1-426f-9247-bb680e5fe0c8", "{67e5504410b1426f9247bb680e5fe0c8}",
        "(67e55044-10b1-426f-9247-bb680e5fe0c8)", "{67e55044-10b1-426f-9247-bb680e5fe0c8",
        "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
        " 67e55044-10b1-426f-9247-bb680e5fe0c8", "+7e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    EXPECT_EQ(uuid::parse(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace tovrin
