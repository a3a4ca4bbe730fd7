// JSON text in the four styles the system writes.
//
// nlohmann's dump() is not used for output: its number text differs
// (exponent form from 1e15, NaN written as null), so doubles go through
// number_text() instead.
//
// Every text written here is UTF-8, whatever bytes its strings hold: a
// string's ill-formed part (a file name's bytes in another encoding, say)
// is written as U+FFFD, as utf.h's mended_utf8 gives it. A reader refuses
// the whole text for one such byte, so writing it as it stands would make
// an answer, or a file of many songs, unreadable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kelvo {

enum class JsonStyle {
  kPersisted,  // files: "," and ":", non-ASCII as itself, insertion order
  kHttp,       // HTTP answers: ", " and ": ", non-ASCII as itself
  kHelper,     // helper lines: compact, every non-ASCII char as \uXXXX
  kHashed,     // hashed texts: compact, \uXXXX escapes, keys sorted at every level
};

// Decides, member by member at every depth, whether an object member is
// written as it is, dropped, or written with another value.
class JsonMemberFilter {
 public:
  enum class Action { kKeep, kDrop, kReplace };
  virtual ~JsonMemberFilter() = default;
  // For kReplace, `replacement` is set to the value to write.
  virtual Action on_member(std::string_view name, const Json*& replacement) const = 0;
};

std::string json_text(const Json& value, JsonStyle style);
// The same text, appended to `out`: for many small values in turn, each
// without a string of its own.
void append_json_text(std::string& out, const Json& value, JsonStyle style);

// The character that json_text writes as a backslash and `kind` ('n' for a
// line feed, '"' for a quote), or nullopt for a kind it never writes; the
// other control characters are written "\u00xx", lower-case.
std::optional<char> short_escaped(char kind);

// Appends `persisted`, a UTF-8 text as json_text writes it in the persisted
// style, as it reads in `style`, which must be kPersisted or kHttp.
void append_persisted_text(std::string& out, std::string_view persisted, JsonStyle style);

// The same text as json_text of a filtered copy, without making the copy.
std::string json_text(const Json& value, JsonStyle style, const JsonMemberFilter& filter);

// Writes one document piece by piece, in the same text json_text would give
// for the whole: for large documents whose parts are not worth copying into
// one Json first. The filter, when given, applies inside every value()
// (keys written with key() are the caller's).
class JsonTextWriter {
 public:
  explicit JsonTextWriter(JsonStyle style, const JsonMemberFilter* filter = nullptr);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(const std::string& name);  // an object member's name; its value follows
  void value(const Json& value);
  // A string or integer value, without making a Json of it first.
  void text_value(std::string_view text);
  void integer_value(std::int64_t number);
  // A value given as its kPersisted text (as json_text wrote it), in this
  // writer's style, which must be kPersisted or kHttp, mended like strings
  // when it is not UTF-8. The filter is not applied: the caller knows it
  // would keep every member of `text`.
  void persisted_value(std::string_view text);
  // What comes before a value that the caller puts in place of its text
  // itself, between this writer's texts.
  void next_value() { separate(); }

  // Room for a text of about `size` bytes, so that a large document is not
  // copied as it grows.
  void reserve(std::size_t size) { out_.reserve(size); }

  // The text written so far.
  std::string take() { return std::move(out_); }
  // The text written since the last clear_text(), for a document written
  // out in pieces; clear_text() lets it go and writing goes on.
  std::string_view text() const { return out_; }
  std::size_t size() const { return out_.size(); }
  void clear_text() { out_.clear(); }

 private:
  // Writes the separator owed before the next value or key.
  void separate();

  JsonStyle style_;
  const JsonMemberFilter* filter_;
  std::string out_;
  std::vector<bool> first_;  // per open object or array: nothing written in it yet
  bool after_key_ = false;   // a key was written; its value comes next
};

}  // namespace kelvo
