// One song of the library as the library keeps it. Most of the time nothing
// reads a song beyond a few members, so it is held packed: as its text in
// the library file's style, with those few members beside it. A 50,000-song
// library then takes a third of the room its objects would, and lists by
// copying text. Reading or changing anything else opens the song into an
// object, which stays open until the library packs it again. A packed text
// never changes: the library file is written from the texts it shares
// while the library goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "library/entry_text.h"

namespace kelvo::library {

class StoredEntry {
 public:
  // Where a member's value sits in text(); empty when the member is absent.
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  // What the library reads of a packed entry without opening it.
  struct Members {
    std::string status;                     // "" unless a text
    Span path;                              // a text path's
    Span engine;                            // a text engine's
    std::optional<std::int64_t> cue_count;  // an integer cueCount
    bool has_error = false;
    std::uint32_t separators = 0;           // EntryText::separators
  };

  // An open entry.
  explicit StoredEntry(Json entry);
  // A packed entry: its text as pack() would write it, as
  // written_entry_text reads it.
  StoredEntry(std::string_view text, const EntryText& written);

  // The entry as an object, opened from its text when packed. The object
  // lives until pack().
  Json& open();
  bool is_open() const { return object_ != nullptr; }
  const Json* opened() const { return object_.get(); }

  // Writes an open entry as text and lets the object go. An entry with a
  // "jobId" stays open: the queue changes it while the job runs, and the
  // member is never stored. So does one whose text cannot be read back
  // (a number that is no number).
  void pack();

  // Requires: !is_open(). The entry's text in the library file's style.
  const std::string& text() const { return *text_; }
  // Requires: !is_open(). The same text, shared: it outlives the entry's
  // next opening.
  const std::shared_ptr<const std::string>& shared_text() const { return text_; }
  // Requires: !is_open(). True when every member name, at every depth, is
  // one of plain_member_names(): a listing filter that keeps those names
  // may then copy text() as it stands.
  bool plain() const { return plain_; }
  // Requires: !is_open(). The commas and colons between the values of
  // text() (EntryText::separators), so that the length of its HTTP form is
  // known without writing it.
  std::size_t separators() const { return members_.separators; }

  // Members read without opening the entry (open or packed alike).
  std::string_view status() const;                 // "" unless a text
  std::optional<std::string> path() const;         // nullopt unless a text
  // Whether writing status "ready", `cue_count` and `engine`, without an
  // "error", would leave the entry's text as it is.
  bool reads_ready(std::int64_t cue_count, std::string_view engine) const;

  // Every member name a library entry is written with, the fingerprint's
  // included.
  static std::span<const std::string_view> plain_member_names();

 private:
  static Members members_of(std::string_view text, const EntryText& written);
  void keep_packed(std::string_view text, const EntryText& written);

  std::unique_ptr<Json> object_;  // the open entry; null while packed
  std::shared_ptr<const std::string> text_;  // while packed; never changed
  bool plain_ = false;            // while packed
  Members members_;               // while packed
};

}  // namespace kelvo::library
