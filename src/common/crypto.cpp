#include "common/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>

namespace tovrin::crypto {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string hex_of(std::span<const unsigned char> digest) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 0x0F];
  }
  return out;
}

const EVP_MD* message_digest(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::sha1: return EVP_sha1();
    case DigestAlgorithm::sha256: return EVP_sha256();
  }
  std::abort();
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  Sha256 digest;
  digest.update(data);
  return digest.finish_hex();
}

bool is_sha256_hex(std::string_view text) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  return text.size() == 64 && std::ranges::all_of(text, hex);
}

struct Digest::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

// OpenSSL fails these only when out of memory, which ends the process
// anyway; a digest of a half-fed stream must never be returned.
Digest::Digest(DigestAlgorithm algorithm) : state_(std::make_unique<State>()) {
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), message_digest(algorithm), nullptr) != 1) std::abort();
}
Digest::~Digest() = default;

void Digest::update(std::string_view data) {
  if (EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()) != 1) std::abort();
}

std::string Digest::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), digest, &length) != 1) std::abort();
  return hex_of(std::span(digest, length));
}

namespace {

// Associated data is authenticated, not encrypted: fed before the text.
bool feed_associated(EVP_CIPHER_CTX* ctx, std::string_view aad, bool encrypting) {
  if (aad.empty()) return true;
  int len = 0;
  return (encrypting ? EVP_EncryptUpdate(ctx, nullptr, &len, bytes(aad), static_cast<int>(aad.size()))
                     : EVP_DecryptUpdate(ctx, nullptr, &len, bytes(aad), static_cast<int>(aad.size()))) == 1;
}

}  // namespace

Result<std::string> seal(const Key& key, std::string_view nonce, std::string_view plaintext, std::string_view aad) {
  if (nonce.size() != kNonceBytes) return fail("encryption nonce must be 12 bytes");
  auto ctx = new_ctx();
  if (!ctx) return fail("encryption failed");
  std::string out(plaintext.size() + kTagBytes, '\0');
  int len = 0, total = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1 ||
      !feed_associated(ctx.get(), aad, true) ||
      EVP_EncryptUpdate(ctx.get(), o, &len, bytes(plaintext), static_cast<int>(plaintext.size())) != 1)
    return fail("encryption failed");
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), o + total, &len) != 1) return fail("encryption failed");
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), o + total) != 1)
    return fail("encryption failed");
  out.resize(static_cast<std::size_t>(total) + kTagBytes);
  return out;
}

Result<std::string> open(const Key& key, std::string_view nonce, std::string_view sealed, std::string_view aad) {
  if (nonce.size() != kNonceBytes || sealed.size() < kTagBytes) return fail("decryption failed");
  const std::string_view body = sealed.substr(0, sealed.size() - kTagBytes);
  std::string tag(sealed.substr(body.size()));
  auto ctx = new_ctx();
  if (!ctx) return fail("decryption failed");
  std::string out(body.size(), '\0');
  int len = 0, total = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1 ||
      !feed_associated(ctx.get(), aad, false) ||
      EVP_DecryptUpdate(ctx.get(), o, &len, bytes(body), static_cast<int>(body.size())) != 1)
    return fail("decryption failed");
  total = len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + total, &len) != 1)
    return fail("decryption failed");
  total += len;
  out.resize(static_cast<std::size_t>(total));
  return out;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tovrin::crypto
