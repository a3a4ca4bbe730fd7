// Reading entries and library files without parsing them, on any text:
// an entry taken as written must parse and write back to the same bytes,
// with the members it was read with; a library text cut at its songs must
// stand for the same object as the text parsed whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "library/entry_text.h"
#include "library/library_text_split.h"

namespace {

void check_entry(std::string_view text) {
  const std::optional<kelvo::library::EntryText> written = kelvo::library::written_entry_text(text);
  if (!written) return;
  const kelvo::Json parsed = kelvo::parse_json_or_discarded(text);
  if (!parsed.is_object() || kelvo::json_text(parsed, kelvo::JsonStyle::kPersisted) != text) __builtin_trap();
  if (written->members.size() != parsed.size()) __builtin_trap();
  for (const auto& member : written->members) {
    const auto found = parsed.find(std::string(member.name));
    if (found == parsed.end() || kelvo::json_text(*found, kelvo::JsonStyle::kPersisted) != member.value) __builtin_trap();
    if (found->is_string() && kelvo::library::string_value(member.value) != found->get<std::string>()) __builtin_trap();
  }
}

void check_library(std::string_view text) {
  const std::optional<kelvo::library::LibraryTextParts> parts = kelvo::library::split_library_text(text);
  if (!parts) return;
  kelvo::Json joined = parts->head;
  for (const char* name : {"audioVersions", "entries"}) {
    if (!joined.contains(name)) continue;
    for (std::string_view item : name == std::string_view("entries") ? parts->entries : parts->versions) {
      const kelvo::Json parsed = kelvo::parse_json_or_discarded(item);
      // An item that does not parse is for the whole-text reading to refuse.
      if (parsed.is_discarded()) {
        if (!kelvo::parse_json_or_discarded(text).is_discarded()) __builtin_trap();
        return;
      }
      joined[name].push_back(parsed);
    }
  }
  if (joined != kelvo::parse_json_or_discarded(text)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_entry(text);
  check_library(text);
  return 0;
}
