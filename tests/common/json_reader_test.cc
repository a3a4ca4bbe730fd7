#include "common/json_reader.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

#include "common/json_text.h"

namespace kelvo {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

bool parses(std::string_view text) { return !parse_json_or_discarded(text).is_discarded(); }

TEST(JsonReader, AcceptsUpToTheLimitAndRefusesBeyond) {
  EXPECT_TRUE(parses(nested_arrays(kJsonDepthLimit)));
  EXPECT_TRUE(parses(nested_objects(kJsonDepthLimit)));
  EXPECT_FALSE(parses(nested_arrays(kJsonDepthLimit + 1)));
  EXPECT_FALSE(parses(nested_objects(kJsonDepthLimit + 1)));
  // A value at the limit is walked by the writers and copied without harm.
  Json deepest = parse_json(nested_objects(kJsonDepthLimit));
  Json copy = deepest;
  EXPECT_EQ(json_text(copy, JsonStyle::kPersisted), nested_objects(kJsonDepthLimit));
}

// Runs `work` on a thread with a stack of `bytes`: whatever the server's
// threads are given, a value at the limit must fit in a small part of it.
void on_small_stack(std::size_t bytes, void (*work)()) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, bytes);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, [](void* job) -> void* {
    reinterpret_cast<void (*)()>(job)();
    return nullptr;
  }, reinterpret_cast<void*>(work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(JsonReader, ValueAtTheLimitIsWalkedOnASmallStack) {
  // Parse, copy, write, compare and destroy: every
  // recursive walk the service makes of a value it has read.
  on_small_stack(1 << 20, [] {
    const std::string text = "{\"model\":" + nested_objects(kJsonDepthLimit - 1) + "}";
    Json value = parse_json(text);
    Json copy = value;
    EXPECT_EQ(copy, value);
    EXPECT_EQ(json_text(copy, JsonStyle::kHttp).size(), text.size() + kJsonDepthLimit);
  });
}

TEST(JsonReader, FarTooDeepTextIsRefusedAsMalformed) {
  // About 106 KB, the size that crashed the service through a POST body.
  const std::string deep = "{\"paths\":" + nested_arrays(53000) + "}";
  EXPECT_TRUE(parse_json_or_discarded(deep).is_discarded());
  try {
    parse_json(deep);
    FAIL() << "deep text was parsed";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "JSON 格式无效");
  }
  // Unclosed brackets count as well: the parser would build them before failing.
  EXPECT_TRUE(parse_json_or_discarded(std::string(200000, '[')).is_discarded());
}

TEST(JsonReader, BracketsInsideStringsDoNotCount) {
  const std::string many = std::string(kJsonDepthLimit * 4, '[');
  EXPECT_TRUE(parses("{\"text\":\"" + many + "\"}"));
  // An escaped quote does not end the string.
  EXPECT_TRUE(parses("[\"\\\"" + many + "\"]"));
  // A string that ends in an escaped backslash does end there.
  EXPECT_FALSE(parses("[\"\\\\\"," + nested_arrays(kJsonDepthLimit) + "]"));
  EXPECT_TRUE(parses("[\"\\\\\"," + nested_arrays(kJsonDepthLimit - 1) + "]"));
}

TEST(JsonReader, RefusesEveryNulByte) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"after the document", std::string("{\"a\":1}\0{\"b\":2}", 15)},
      {"after the document, garbage", std::string("{}\0garbage", 10)},
      {"inside a string", std::string("[\"a\0b\"]", 7)},
      {"alone", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(json_text_readable(c.text)) << c.what;
    EXPECT_TRUE(parse_json_or_discarded(c.text).is_discarded()) << c.what;
    EXPECT_THROW(parse_json(c.text), std::runtime_error) << c.what;
  }
  // The escaped form is ordinary text.
  EXPECT_EQ(parse_json("[\"a\\u0000b\"]")[0].get<std::string>(), std::string("a\0b", 3));
}

}  // namespace
}  // namespace kelvo
