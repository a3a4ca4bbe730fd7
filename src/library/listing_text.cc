/*
 * Keeps the writer's own text and the shared texts apart and joins them only on output. Each
 * shared text remembers how much of the writer's text comes before it. write() follows those
 * offsets to interleave the two, and text() collects its pieces.
 */
#include "library/listing_text.h"

#include <utility>

namespace kelvo::library {

ListingText::ListingText(JsonStyle style, const JsonMemberFilter* filter) : style_(style), writer_(style, filter) {}

void ListingText::share(std::shared_ptr<const std::string> persisted, std::size_t separators) {
  writer_.next_value();
  // The HTTP style adds a space per separator: 100 bytes with 7 separators count as 107.
  shared_size_ += persisted->size() + (style_ == JsonStyle::kHttp ? separators : 0);
  shared_.push_back({writer_.size(), std::move(persisted)});
}

void ListingText::write(const std::function<void(std::string_view piece)>& sink) const {
  constexpr std::size_t kPiece = 1 << 16;
  const std::string_view written = writer_.text();
  std::string piece;
  piece.reserve(2 * kPiece);
  const auto flush = [&piece, &sink](std::size_t at_least) {
    if (piece.size() < at_least) return;
    sink(piece);
    piece.clear();
  };
  std::size_t at = 0;
  for (const Shared& shared : shared_) {
    piece.append(written.substr(at, shared.written_before - at));
    at = shared.written_before;
    append_persisted_text(piece, *shared.persisted, style_);
    flush(kPiece);
  }
  piece.append(written.substr(at));
  // Sends what is left, but never an empty piece.
  flush(1);
}

std::string ListingText::text() const {
  std::string text;
  text.reserve(size());
  write([&text](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace kelvo::library
