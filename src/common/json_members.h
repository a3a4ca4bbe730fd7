// Reading one member of a JSON object that may be missing, of another type,
// or not an object at all: the one family every module's records use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace kelvo {

// Truthiness as the records use it: null, false, 0, "", [] and {} are false;
// everything else is true.
bool truthy(const Json& value);

// Member `name`, or nullptr when absent or `object` is no object.
const Json* member(const Json& object, std::string_view name);

// Member `name`'s value; null when absent.
Json value_or_null(const Json& object, std::string_view name);

// A numeric member as a double (booleans are not numbers).
std::optional<double> number_member(const Json& object, std::string_view name);

// A numeric member as a double, or `fallback`.
double number_or(const Json& object, std::string_view name, double fallback);

// A string member, or `fallback`.
std::string text_or(const Json& object, std::string_view name, std::string_view fallback);

// A member's truthiness, or `fallback` when absent.
bool flag_or(const Json& object, std::string_view name, bool fallback);

// A member that is the boolean true (only a boolean counts).
bool is_true(const Json& object, std::string_view name);

// A member that is the boolean false (only a boolean counts).
bool is_false(const Json& object, std::string_view name);

}  // namespace kelvo
