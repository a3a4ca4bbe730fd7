// The library file's text cut at its songs, so that a large library is read
// a batch of songs at a time, on several threads, without the whole file
// ever becoming one object.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kelvo::library {

struct LibraryTextParts {
  // The file's object with "audioVersions" and "entries" (when present)
  // as empty arrays.
  Json head;
  // The text of each item of those two arrays, in order.
  std::vector<std::string_view> versions;
  std::vector<std::string_view> entries;
};

// The parts of a text in the shape the library writes: one object whose
// members are each named once, plainly (no escapes), whose "aliases" (when
// present) is an object, and whose "audioVersions" and "entries" (when
// present) are arrays of objects. nullopt for any other text, well-formed or
// not: the whole-text reading then decides about it. An item is cut by its
// brackets only; whether it is well-formed is for its own parse to say. The
// views point into `text`.
std::optional<LibraryTextParts> split_library_text(std::string_view text);

}  // namespace kelvo::library
