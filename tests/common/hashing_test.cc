/*
 * Checks SHA-256 against fixed digests, hashing in parts against hashing in one call, and the form
 * and uniqueness of the random identifiers.
 */
#include "common/hashing.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace kelvo {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The length of 3 keeps the NUL and the "b"; without it the string would end after "a".
  EXPECT_EQ(sha256_hex(std::string("a\0b", 3)), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

TEST(Sha256, IncrementalEqualsWhole) {
  Sha256 hash;
  hash.update("ab");
  hash.update("c");
  EXPECT_EQ(hash.hex_digest(), sha256_hex("abc"));
}

TEST(Uuid4, Is32HexDigitsOfVersion4AndUnique) {
  // 12 + 1 + 3 + 1 + 15 digits make 32, with no hyphens between the groups.
  const std::regex pattern("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = uuid4_hex();
    EXPECT_TRUE(std::regex_match(id, pattern)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(random_hex(12).size(), 24u);
}

}  // namespace
}  // namespace kelvo
