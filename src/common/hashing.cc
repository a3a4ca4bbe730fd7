// The system-independent part of hashing.h; the SHA-256 context and the
// random source come from hashing_openssl.cc or hashing_bcrypt.cc.
#include "common/hashing.h"

#include <vector>

#include "common/hashing_platform.h"

namespace kelvo {

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return text;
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
