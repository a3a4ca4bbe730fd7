#include "lyrics/lyric_records.h"

namespace kelvo::lyrics {

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    default: return false;
  }
}

const Json* member(const Json& record, std::string_view name) {
  if (!record.is_object()) return nullptr;
  auto found = record.find(std::string(name));
  return found == record.end() ? nullptr : &*found;
}

double number_or(const Json& record, std::string_view name, double fallback) {
  const Json* value = member(record, name);
  return value && value->is_number() ? value->get<double>() : fallback;
}

std::string text_or(const Json& record, std::string_view name, std::string_view fallback) {
  const Json* value = member(record, name);
  return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

bool flag_or(const Json& record, std::string_view name, bool fallback) {
  const Json* value = member(record, name);
  return value ? truthy(*value) : fallback;
}

bool is_manually_timed(const Json& record) {
  for (const char* name : MANUAL_TIMING_FIELDS) {
    if (flag_or(record, name, false)) return true;
  }
  return false;
}

Cue public_cue(const Cue& cue) {
  Cue copy = cue;
  if (copy.is_object()) {
    for (const char* name : INTERNAL_CUE_FIELDS) copy.erase(name);
  }
  return copy;
}

void add_review_reason(Cue& cue, std::string_view reason) {
  if (!cue.is_object()) return;
  Json& reasons = cue["reviewReasons"];
  if (!reasons.is_array()) reasons = Json::array();
  bool present = false;
  for (const Json& item : reasons) {
    if (item.is_string() && item.get_ref<const std::string&>() == reason) present = true;
  }
  if (!present) reasons.push_back(std::string(reason));
  cue["review"] = true;
}

}  // namespace kelvo::lyrics
