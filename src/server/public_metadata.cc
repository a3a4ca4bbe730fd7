/*
 * Copies JSON recursively, dropping some members and giving others a fixed label, so nested
 * objects and objects inside arrays are filtered like the outermost one.
 */
#include "server/public_metadata.h"

#include <string_view>

namespace kelvo::server {
namespace {

bool is_dropped(std::string_view name) {
  return name == "performance" || name == "primaryModelsUsed" || name == "modelsUsed" ||
         name == "cloudCheckpointName";
}

bool is_model_label(std::string_view name) {
  return name == "model" || name == "asrModel" || name == "cloudModelLabel" || name == "primaryModelLabel";
}

}  // namespace

Json public_metadata(const Json& value) {
  if (value.is_array()) {
    Json copy = Json::array();
    for (const Json& element : value) copy.push_back(public_metadata(element));
    return copy;
  }
  // A string, number, boolean or null has no names to filter and ends the recursion.
  if (!value.is_object()) return value;
  Json copy = Json::object();
  for (const auto& [name, member] : value.items()) {
    if (is_dropped(name)) continue;
    // The label replaces whatever the member held, even null or an object.
    if (is_model_label(name)) {
      copy[name] = "云端识别";
    } else if (name == "cloudModel") {
      copy[name] = "lyrics-service";
    } else {
      copy[name] = public_metadata(member);
    }
  }
  return copy;
}

}  // namespace kelvo::server
