// SHA-256 and random identifiers. OpenSSL on Linux and macOS
// (hashing_openssl.cc), BCrypt on Windows (hashing_bcrypt.cc); the rest is
// shared (hashing.cc).
#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view data);

// Incremental SHA-256 for streams of items.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  std::string hex_digest();  // finishes the hash

 private:
  void* context_;
};

// A random version-4 UUID as 32 lowercase hexadecimal digits, no hyphens.
std::string uuid4_hex();

// `count` random bytes as 2*count lowercase hexadecimal digits.
std::string random_hex(std::size_t count);

}  // namespace kelvo
