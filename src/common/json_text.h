// JSON text in the four styles the system writes.
//
// nlohmann's dump() is not used for output: its number text differs
// (exponent form from 1e15, NaN written as null), so doubles go through
// number_text() instead.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace kelvo {

enum class JsonStyle {
  kPersisted,  // files: "," and ":", non-ASCII as itself, insertion order
  kHttp,       // HTTP answers: ", " and ": ", non-ASCII as itself
  kHelper,     // helper lines: compact, every non-ASCII char as \uXXXX
  kHashed,     // hashed texts: compact, \uXXXX escapes, keys sorted at every level
};

// Decides, member by member at every depth, whether an object member is
// written as it is, dropped, or written with another value.
class JsonMemberFilter {
 public:
  enum class Action { kKeep, kDrop, kReplace };
  virtual ~JsonMemberFilter() = default;
  // For kReplace, `replacement` is set to the value to write.
  virtual Action on_member(std::string_view name, const Json*& replacement) const = 0;
};

std::string json_text(const Json& value, JsonStyle style);

// The same text as json_text of a filtered copy, without making the copy.
std::string json_text(const Json& value, JsonStyle style, const JsonMemberFilter& filter);

}  // namespace kelvo
