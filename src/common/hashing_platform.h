// What each system's hashing file provides to the shared part (hashing.cc).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelvo {

// `count` bytes from the system's cryptographic random source; throws when
// it fails.
std::vector<unsigned char> random_bytes(std::size_t count);

// Lowercase hexadecimal digits of `size` bytes.
std::string to_hex(const unsigned char* bytes, std::size_t size);

}  // namespace kelvo
