#pragma once
// Hashing and authenticated encryption over OpenSSL 3.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovrin::crypto {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

using Key = std::array<unsigned char, kKeyBytes>;

// SHA-256 of bytes as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// Whether text is a SHA-256 digest as hexadecimal: exactly 64 of 0-9, a-f
// and A-F (a digest written by hand or by another tool may be upper case).
bool is_sha256_hex(std::string_view text);

enum class DigestAlgorithm { sha1, sha256 };

// A digest over bytes fed in pieces, for files too large to hold at once.
// SHA-1 only to compare with digests others publish, never to protect data.
class Digest {
 public:
  explicit Digest(DigestAlgorithm algorithm);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far as lower-case hexadecimal: 40
  // characters for SHA-1, 64 for SHA-256. Call once.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// SHA-256 over bytes fed in pieces; finish_hex writes it as sha256_hex does.
class Sha256 : public Digest {
 public:
  Sha256() : Digest(DigestAlgorithm::sha256) {}
};

// AES-256-GCM. seal returns ciphertext with the 16-byte tag appended.
// `aad` is authenticated with the text but not encrypted: opening with other
// associated data fails like a wrong key.
Result<std::string> seal(const Key& key, std::string_view nonce, std::string_view plaintext, std::string_view aad = {});
// Fails with "decryption failed" on a wrong key, nonce or any altered byte.
Result<std::string> open(const Key& key, std::string_view nonce, std::string_view sealed, std::string_view aad = {});

// Compares in time independent of where the inputs differ.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace tovrin::crypto
