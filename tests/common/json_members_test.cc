/*
 * Pins down what reading a JSON member gives when it is absent, null or of another type. Readers
 * with a fallback return it, value_or_null gives a JSON null and number_member an empty optional,
 * so callers need no type check first. Truthiness is a separate rule, which flag_or applies to a
 * member that is present.
 */
#include "common/json_members.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(JsonMembers, TruthinessOfEveryType) {
  const struct {
    Json value;
    bool truthy;
  } cases[] = {
      {nullptr, false},      {false, false},          {true, true},
      {0, false},            {-3, true},              {0u, false},
      {7u, true},            {0.0, false},            {0.25, true},
      {"", false},           {"0", true},             {Json::array(), false},
      {Json::array({0}), true}, {Json::object(), false}, {Json{{"a", nullptr}}, true},
  };
  // Only emptiness counts for strings and containers: "0" and [0] are truthy although the number 0
  // is not.
  for (const auto& c : cases) EXPECT_EQ(truthy(c.value), c.truthy) << c.value.dump();
}

TEST(JsonMembers, ReadersFallBackOnAbsenceWrongTypeAndNonObjects) {
  const Json cue = {{"text", "你好"}, {"start", 1.5}, {"end", true}, {"count", 0}, {"nothing", nullptr}};
  EXPECT_EQ(number_or(cue, "start", 0), 1.5);
  EXPECT_EQ(number_or(cue, "end", -1), -1);  // a boolean is not a number
  EXPECT_EQ(number_or(cue, "probability", 0), 0);
  EXPECT_EQ(number_member(cue, "count"), 0.0);
  // The empty optional tells a wrong type from the stored zero above; number_or with a fallback of
  // 0 could not.
  EXPECT_EQ(number_member(cue, "text"), std::nullopt);
  EXPECT_EQ(text_or(cue, "text", ""), "你好");
  EXPECT_EQ(text_or(cue, "start", "d"), "d");
  EXPECT_EQ(value_or_null(cue, "end"), true);
  EXPECT_EQ(value_or_null(cue, "missing"), nullptr);
  // Addresses are compared: member points into the object itself, and a stored null gives a real
  // pointer, unlike a missing name.
  EXPECT_EQ(member(cue, "nothing"), &cue["nothing"]);
  EXPECT_EQ(member(cue, "missing"), nullptr);
  EXPECT_TRUE(flag_or(cue, "end", false));
  // The stored 0 decides here; falling back on a wrong type, as number_or does, would give true.
  EXPECT_FALSE(flag_or(cue, "count", true));   // present and falsy
  EXPECT_TRUE(flag_or(cue, "missing", true));  // absent
  for (const Json& other : {Json::array({"text"}), Json("text"), Json(nullptr), Json(3)}) {
    EXPECT_EQ(member(other, "text"), nullptr) << other.dump();
    EXPECT_EQ(text_or(other, "text", "d"), "d") << other.dump();
    EXPECT_EQ(number_or(other, "text", 2), 2) << other.dump();
    EXPECT_FALSE(is_true(other, "text")) << other.dump();
  }
}

TEST(JsonMembers, IsTrueAndIsFalseTakeOnlyBooleans) {
  const Json record = {{"yes", true}, {"no", false}, {"one", 1}, {"zero", 0}, {"text", "true"}};
  EXPECT_TRUE(is_true(record, "yes"));
  EXPECT_TRUE(is_false(record, "no"));
  // Both readers refuse these, so is_false is not the negation of is_true.
  for (const char* name : {"one", "zero", "text", "missing"}) {
    EXPECT_FALSE(is_true(record, name)) << name;
    EXPECT_FALSE(is_false(record, name)) << name;
  }
}

}  // namespace
}  // namespace kelvo
