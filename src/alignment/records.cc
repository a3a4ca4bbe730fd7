#include "alignment/records.h"

#include <array>

namespace kelvo::alignment {

bool is_set(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return !value.empty();
  }
  return false;
}

const Json* member(const Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

bool is_set(const Json& record, std::string_view key) {
  const Json* value = member(record, key);
  return value != nullptr && is_set(*value);
}

std::optional<double> number_member(const Json& record, std::string_view key) {
  const Json* value = member(record, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

double probability_of(const Json& word) { return number_member(word, "probability").value_or(0.0); }

Json value_or_null(const Json& record, std::string_view key) {
  const Json* value = member(record, key);
  return value == nullptr ? Json() : *value;
}

bool _manual_word_time(const Json& record) {
  static constexpr std::array<std::string_view, 9> kFlags = {
      "timingManual", "manualTiming", "timeEdited",     "timingEdited", "manuallyTimed",
      "pinned",       "timePinned",   "manuallyEdited", "userEdited"};
  for (auto flag : kFlags) {
    if (is_set(record, flag)) return true;
  }
  return false;
}

}  // namespace kelvo::alignment
