/*
 * Looks up one member and turns what is there, or its absence, into a plain C++ value, with no
 * exception for a missing or mistyped member. The typed readers go through member, which gives
 * nullptr for a non-object too; flag_or alone passes other types on, to truthy.
 */
#include "common/json_members.h"

namespace kelvo {

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    // NaN differs from 0.0 and so counts as true.
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    default: return false;
  }
}

const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  // Points into the object itself: valid only while that object lives and is not changed.
  return found == object.end() ? nullptr : &*found;
}

Json value_or_null(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value == nullptr ? Json() : *value;
}

std::optional<double> number_member(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
  return value->get<double>();
}

double number_or(const Json& object, std::string_view name, double fallback) {
  return number_member(object, name).value_or(fallback);
}

std::string text_or(const Json& object, std::string_view name, std::string_view fallback) {
  const Json* value = member(object, name);
  return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

bool flag_or(const Json& object, std::string_view name, bool fallback) {
  const Json* value = member(object, name);
  // A member that is present but null gives false, even when the fallback is true.
  return value ? truthy(*value) : fallback;
}

bool is_true(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value && value->is_boolean() && value->get<bool>();
}

// Not the opposite of is_true: for an absent member both are false.
bool is_false(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value && value->is_boolean() && !value->get<bool>();
}

}  // namespace kelvo
