// Reading a stored entry's text without parsing it, when the text is
// exactly what the library writes for it (json_text in the persisted
// style). Start-up can then keep most entries as the text it read, looking
// only at the members it checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::library {

struct EntryText {
  struct Member {
    std::string_view name;   // without quotes; never holds an escape
    std::string_view value;  // the value's text
  };
  std::vector<Member> members;  // the top-level members, in order
  // Every member name, at every depth, is a StoredEntry plain name.
  bool plain = true;
  // The commas and colons between values, at every depth: the HTTP style
  // writes a space after each, so the text's HTTP form is this much longer.
  std::size_t separators = 0;

  // The value of member `name`, or nullptr.
  const std::string_view* value(std::string_view name) const;
};

// The members of `text` when it is an object written exactly as json_text
// writes it in the persisted style (so that parsing it and writing it again
// would give the same bytes); nullopt for any other text, valid or not.
std::optional<EntryText> written_entry_text(std::string_view text);

// The string a JSON string value's text (quotes included) stands for.
// Requires: a value of written_entry_text that is a string.
std::string string_value(std::string_view text);

// The signed 64-bit integer a value's text stands for, when it is one.
std::optional<std::int64_t> integer_value(std::string_view text);

}  // namespace kelvo::library
