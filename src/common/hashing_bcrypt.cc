// SHA-256 and random bytes through Windows' BCrypt.
#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>
#include <vector>

#include "common/hashing.h"

namespace kelvo {
namespace {

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return text;
}

std::vector<unsigned char> random_bytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (count > 0 && BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    throw std::runtime_error("random number generator failed");
  }
  return bytes;
}

// One hash object with its algorithm provider (mingw's headers lack the
// pseudo-handles of newer systems).
struct BcryptHash {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

}  // namespace

Sha256::Sha256() : context_(new BcryptHash) {
  auto* state = static_cast<BcryptHash*>(context_);
  if (BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
      BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0) != 0) {
    if (state->algorithm != nullptr) BCryptCloseAlgorithmProvider(state->algorithm, 0);
    delete state;
    throw std::runtime_error("SHA-256 unavailable");
  }
}

Sha256::~Sha256() {
  auto* state = static_cast<BcryptHash*>(context_);
  BCryptDestroyHash(state->hash);
  BCryptCloseAlgorithmProvider(state->algorithm, 0);
  delete state;
}

void Sha256::update(std::string_view data) {
  auto* state = static_cast<BcryptHash*>(context_);
  BCryptHashData(state->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), static_cast<ULONG>(data.size()), 0);
}

std::string Sha256::hex_digest() {
  unsigned char digest[32];
  BCryptFinishHash(static_cast<BcryptHash*>(context_)->hash, digest, sizeof digest, 0);
  return to_hex(digest, sizeof digest);
}

std::string sha256_hex(std::string_view data) {
  Sha256 hash;
  hash.update(data);
  return hash.hex_digest();
}

std::string uuid4_hex() {
  std::vector<unsigned char> bytes = random_bytes(16);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return to_hex(bytes.data(), bytes.size());
}

std::string random_hex(std::size_t count) {
  std::vector<unsigned char> bytes = random_bytes(count);
  return to_hex(bytes.data(), bytes.size());
}

}  // namespace kelvo
