// SHA-256 and random bytes through Windows' BCrypt.
#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>
#include <vector>

#include "common/hashing.h"
#include "common/hashing_platform.h"

namespace kelvo {
namespace {

// One hash object with its algorithm provider (mingw's headers lack the
// pseudo-handles of newer systems).
struct BcryptHash {
  // Null until opened, so the constructor's failure path can tell whether there is a provider to
  // close.
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

}  // namespace

std::vector<unsigned char> random_bytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  // A count of zero skips the call and gives an empty vector.
  if (count > 0 && BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    throw std::runtime_error("random number generator failed");
  }
  return bytes;
}

Sha256::Sha256() : context_(new BcryptHash) {
  auto* state = static_cast<BcryptHash*>(context_);
  if (BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
      BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0) != 0) {
    // A destructor does not run for an object whose constructor threw, so the provider and the
    // state are released here. No hash exists to destroy, as creating it is the last step that can
    // fail.
    if (state->algorithm != nullptr) BCryptCloseAlgorithmProvider(state->algorithm, 0);
    delete state;
    throw std::runtime_error("SHA-256 unavailable");
  }
}

Sha256::~Sha256() {
  auto* state = static_cast<BcryptHash*>(context_);
  // The hash goes before the provider it was created from.
  BCryptDestroyHash(state->hash);
  BCryptCloseAlgorithmProvider(state->algorithm, 0);
  delete state;
}

void Sha256::update(std::string_view data) {
  auto* state = static_cast<BcryptHash*>(context_);
  // The API takes a non-const pointer but only reads the input.
  BCryptHashData(state->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), static_cast<ULONG>(data.size()), 0);
}

std::string Sha256::hex_digest() {
  unsigned char digest[32];
  // The hash was created without the reusable flag, so it takes no data after this: one digest per
  // object.
  BCryptFinishHash(static_cast<BcryptHash*>(context_)->hash, digest, sizeof digest, 0);
  return to_hex(digest, sizeof digest);
}

}  // namespace kelvo
