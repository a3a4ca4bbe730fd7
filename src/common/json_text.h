// JSON text in the four styles the system writes.
//
// nlohmann's dump() is not used for output: its number text differs
// (exponent form from 1e15, NaN written as null), so doubles go through
// number_text() instead.
#pragma once

#include <string>

#include "common/json.h"

namespace kelvo {

enum class JsonStyle {
  kPersisted,  // files: "," and ":", non-ASCII as itself, insertion order
  kHttp,       // HTTP answers: ", " and ": ", non-ASCII as itself
  kHelper,     // helper lines: compact, every non-ASCII char as \uXXXX
  kHashed,     // hashed texts: compact, \uXXXX escapes, keys sorted at every level
};

std::string json_text(const Json& value, JsonStyle style);

}  // namespace kelvo
