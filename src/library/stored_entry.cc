#include "library/stored_entry.h"

#include <algorithm>
#include <array>
#include <limits>

#include "common/json_members.h"
#include "common/json_text.h"

namespace kelvo::library {
namespace {

bool plain_name(std::string_view name) {
  const auto& names = StoredEntry::plain_member_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool only_plain_names(const Json& value) {
  if (value.is_array()) return std::all_of(value.begin(), value.end(), only_plain_names);
  if (!value.is_object()) return true;
  for (const auto& [name, member] : value.items()) {
    if (!plain_name(name) || !only_plain_names(member)) return false;
  }
  return true;
}

std::optional<std::int64_t> exact_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> text_member(const Json& entry, std::string_view name) {
  const Json* value = member(entry, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

StoredEntry::StoredEntry(Json entry) : object_(std::make_unique<Json>(std::move(entry))) {}

StoredEntry::StoredEntry(std::string text, bool plain, Members members)
    : text_(std::move(text)), plain_(plain), members_(std::move(members)) {}

std::span<const std::string_view> StoredEntry::plain_member_names() {
  static constexpr std::array<std::string_view, 18> kNames = {
      "id",     "path",    "pathKey",  "size",   "modifiedNs",       "legacyIds", "url",    "name",   "status",
      "addedAt", "cueCount", "engine", "audioFingerprint", "error",     "scheme", "sha256", "packets", "bytes"};
  return kNames;
}

Json& StoredEntry::open() {
  if (!object_) {
    object_ = std::make_unique<Json>(parse_json(text_));
    text_.clear();
    text_.shrink_to_fit();
    members_ = Members{};
  }
  return *object_;
}

void StoredEntry::pack() {
  if (!object_ || object_->contains("jobId")) return;
  text_ = json_text(*object_, JsonStyle::kPersisted);
  text_.shrink_to_fit();
  plain_ = only_plain_names(*object_);
  members_ = members_of(*object_);
  object_.reset();
}

StoredEntry::Members StoredEntry::members_of(const Json& entry) {
  return Members{text_or(entry, "status", ""), text_member(entry, "path"),
                 exact_integer(member(entry, "cueCount")), text_member(entry, "engine"), entry.contains("error")};
}

std::string_view StoredEntry::status() const {
  if (!object_) return members_.status;
  const Json* status = member(*object_, "status");
  return status && status->is_string() ? std::string_view(status->get_ref<const std::string&>()) : std::string_view();
}

const std::string* StoredEntry::path() const {
  if (!object_) return members_.path ? &*members_.path : nullptr;
  const Json* path = member(*object_, "path");
  return path && path->is_string() ? &path->get_ref<const std::string&>() : nullptr;
}

bool StoredEntry::reads_ready(std::int64_t cue_count, std::string_view engine) const {
  if (object_) {
    const Json* engine_value = member(*object_, "engine");
    return status() == "ready" && exact_integer(member(*object_, "cueCount")) == cue_count && engine_value &&
           engine_value->is_string() && engine_value->get_ref<const std::string&>() == engine &&
           !object_->contains("error");
  }
  return members_.status == "ready" && members_.cue_count == cue_count && members_.engine &&
         *members_.engine == engine && !members_.has_error;
}

}  // namespace kelvo::library
