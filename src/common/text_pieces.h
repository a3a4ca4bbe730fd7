// A text made as it is written: a large document (a library file, a
// listing) handed on piece by piece, so that it never has to be held whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kelvo {

// Calls `piece` with each of the text's pieces in order.
using TextPieces = std::function<void(const std::function<void(std::string_view piece)>& piece)>;

// A whole text as pieces: `text` must outlive them.
inline TextPieces pieces_of(const std::string& text) {
  return [&text](const std::function<void(std::string_view)>& piece) { piece(text); };
}

}  // namespace kelvo
