/*
 * Hides chosen members of JSON answers, going by member name alone. The same name tests serve two
 * routes: public_metadata builds a filtered copy by recursion, and public_json_text hands a filter
 * to json_text. A rule changed in on_member has to change in public_metadata too, or the two
 * outputs differ.
 */
#include "http/public_metadata.h"

#include <string_view>

#include "common/cloud_model.h"
#include "common/json_text.h"

namespace kelvo::http {
namespace {

bool is_dropped(std::string_view name) {
  return name == "performance" || name == "primaryModelsUsed" || name == "modelsUsed" ||
         name == "cloudCheckpointName";
}

bool is_model_label(std::string_view name) {
  return name == "model" || name == "asrModel" || name == "cloudModelLabel" || name == "primaryModelLabel";
}

class PublicMemberFilter final : public JsonMemberFilter {
 public:
  Action on_member(std::string_view name, const Json*& replacement) const override {
    if (is_dropped(name)) return Action::kDrop;
    if (is_model_label(name)) {
      replacement = &model_label_;
      return Action::kReplace;
    }
    if (name == "cloudModel") {
      replacement = &cloud_model_;
      return Action::kReplace;
    }
    return Action::kKeep;
  }

 private:
  // Kept as members because on_member hands out their addresses, which must stay valid after it
  // returns.
  const Json model_label_ = CLOUD_MODEL_LABEL;
  const Json cloud_model_ = CLOUD_MODEL;
};

}  // namespace

const JsonMemberFilter& public_member_filter() {
  static const PublicMemberFilter filter;
  return filter;
}

std::string public_json_text(const Json& value) { return json_text(value, JsonStyle::kHttp, public_member_filter()); }

Json public_metadata(const Json& value) {
  if (value.is_array()) {
    Json copy = Json::array();
    for (const Json& element : value) copy.push_back(public_metadata(element));
    return copy;
  }
  // A scalar comes back unchanged, since masking hangs on the name of the member that holds it.
  if (!value.is_object()) return value;
  Json copy = Json::object();
  for (const auto& [name, member] : value.items()) {
    if (is_dropped(name)) continue;
    if (is_model_label(name)) {
      // Replaces the whole value, even an object or array, without descending into it.
      copy[name] = CLOUD_MODEL_LABEL;
    } else if (name == "cloudModel") {
      copy[name] = CLOUD_MODEL;
    } else {
      copy[name] = public_metadata(member);
    }
  }
  return copy;
}

}  // namespace kelvo::http
