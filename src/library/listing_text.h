// A listing's text as it stood when it was taken, without holding the text:
// what was written under the library lock (separators, the few entries that
// had to be written there, the members after the entries) and, between
// those, the packed entries' texts shared with the library, which never
// changes them in place. Its length is known before any of it is written,
// so an answer can name it first, and the text is then written piece by
// piece outside the lock: the listing of a large library (tens of
// megabytes) is never held whole, nor is the lock held while it is written.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"

namespace kelvo::library {

class ListingText {
 public:
  // `style`: kPersisted or kHttp.
  ListingText(JsonStyle style, const JsonMemberFilter* filter);

  // Writes what is not shared; its filter applies inside its values.
  JsonTextWriter& writer() { return writer_; }
  // The next value is `persisted`, a UTF-8 text as json_text writes it in
  // the persisted style, with `separators` commas and colons between its
  // values (EntryText::separators): the HTTP style spaces each. Filters do
  // not apply to it.
  void share(std::shared_ptr<const std::string> persisted, std::size_t separators);

  // Once the writer is done: the length of the text write() gives.
  std::size_t size() const { return writer_.size() + shared_size_; }
  // Writes the text to `sink` in pieces of about 64 KiB.
  void write(const std::function<void(std::string_view piece)>& sink) const;
  // The whole text at once, for small listings and tests.
  std::string text() const;

 private:
  struct Shared {
    std::size_t written_before;  // the writer's text that comes before it
    std::shared_ptr<const std::string> persisted;
  };

  JsonStyle style_;
  JsonTextWriter writer_;
  std::vector<Shared> shared_;
  std::size_t shared_size_ = 0;
};

}  // namespace kelvo::library
