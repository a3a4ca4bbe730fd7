/*
 * Keeps one song in either of two forms and moves it between them: JSON text with a few members
 * picked out beside it, or an open JSON object. Opening parses the text, then drops it with the
 * picked members; packing writes the object out, reads that text back for its members and only
 * then lets the object go. The readers at the end look at whichever form is held, so a packed
 * entry answers them without being parsed whole.
 */
#include "library/stored_entry.h"

#include <algorithm>
#include <array>
#include <limits>

#include "common/json_members.h"
#include "common/json_text.h"

namespace kelvo::library {
namespace {

// Unsigned values are tested first because is_number_integer() is true for them too; one above
// 9223372036854775807 gives none instead of wrapping to a negative. A floating-point 12.0 also
// gives none.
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

}  // namespace

StoredEntry::StoredEntry(Json entry) : object_(std::make_unique<Json>(std::move(entry))) {}

StoredEntry::StoredEntry(std::string_view text, const EntryText& written) { keep_packed(text, written); }

void StoredEntry::keep_packed(std::string_view text, const EntryText& written) {
  members_ = members_of(text, written);
  plain_ = written.plain;
  // The scan of a song with lyrics adds its fingerprint to its entry, whose
  // text is written anew. Room for it is kept from the start, so the new
  // text fits the room of the size the old one frees: without it, the
  // first scans of a large library left the old texts' room pinned among
  // the entries never scanned, a sixth of the library's memory (measured
  // at 50,000 songs with jemalloc).
  constexpr std::size_t kFingerprintRoom = 160;
  const bool scan_follows = members_.status == "ready" && written.value("audioFingerprint") == nullptr;
  std::string kept;
  kept.reserve(text.size() + (scan_follows ? kFingerprintRoom : 0));
  kept.assign(text);
  // Moved, because a copy could be allocated to the text's length alone and lose the reserved
  // room.
  text_ = std::make_shared<const std::string>(std::move(kept));
}

std::span<const std::string_view> StoredEntry::plain_member_names() {
  static constexpr std::array<std::string_view, 18> kNames = {
      "id",     "path",    "pathKey",  "size",   "modifiedNs",       "legacyIds", "url",    "name",   "status",
      "addedAt", "cueCount", "engine", "audioFingerprint", "error",     "scheme", "sha256", "packets", "bytes"};
  return kNames;
}

Json& StoredEntry::open() {
  if (!object_) {
    // The text goes only after parsing has succeeded, so a throw here leaves the entry packed and
    // whole.
    object_ = std::make_unique<Json>(parse_json(*text_));
    text_.reset();
    members_ = Members{};
  }
  return *object_;
}

void StoredEntry::pack() {
  if (!object_ || object_->contains("jobId")) return;
  std::string text = json_text(*object_, JsonStyle::kPersisted);
  const std::optional<EntryText> written = written_entry_text(text);
  if (!written) return;
  // The values in written point into the local text, so keep_packed has to copy what it needs
  // before this returns.
  keep_packed(text, *written);
  object_.reset();
}

StoredEntry::Members StoredEntry::members_of(std::string_view text, const EntryText& written) {
  const auto text_span = [text, &written](std::string_view name) {
    const std::string_view* value = written.value(name);
    if (value == nullptr || value->front() != '"') return Span{};
    // The offset counts from the start of text and the quotes are included: in {"path":"a.mp3"}
    // the span is offset 8, length 7. An empty string thus has length 2, and length 0 means no
    // text value.
    return Span{static_cast<std::uint32_t>(value->data() - text.data()), static_cast<std::uint32_t>(value->size())};
  };
  Members members;
  if (const std::string_view* status = written.value("status"); status && status->front() == '"') {
    members.status = string_value(*status);
  }
  members.path = text_span("path");
  members.engine = text_span("engine");
  if (const std::string_view* cues = written.value("cueCount")) members.cue_count = integer_value(*cues);
  members.has_error = written.value("error") != nullptr;
  members.separators = static_cast<std::uint32_t>(written.separators);
  return members;
}

// The view borrows from members_ or the object, so use it before the entry is opened, packed or
// changed.
std::string_view StoredEntry::status() const {
  if (!object_) return members_.status;
  const Json* status = member(*object_, "status");
  return status && status->is_string() ? std::string_view(status->get_ref<const std::string&>()) : std::string_view();
}

std::optional<std::string> StoredEntry::path() const {
  if (!object_) {
    if (members_.path.length == 0) return std::nullopt;
    return string_value(std::string_view(*text_).substr(members_.path.offset, members_.path.length));
  }
  const Json* path = member(*object_, "path");
  return path && path->is_string() ? std::optional<std::string>(path->get<std::string>()) : std::nullopt;
}

bool StoredEntry::reads_ready(std::int64_t cue_count, std::string_view engine) const {
  if (object_) {
    const Json* engine_value = member(*object_, "engine");
    return status() == "ready" && exact_integer(member(*object_, "cueCount")) == cue_count && engine_value &&
           engine_value->is_string() && engine_value->get_ref<const std::string&>() == engine &&
           !object_->contains("error");
  }
  // The length is tested first, as an absent engine has no quoted text for string_value to read.
  return members_.status == "ready" && members_.cue_count == cue_count && members_.engine.length != 0 &&
         string_value(std::string_view(*text_).substr(members_.engine.offset, members_.engine.length)) == engine &&
         !members_.has_error;
}

}  // namespace kelvo::library
