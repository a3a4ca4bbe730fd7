#include "library/library_text_split.h"

#include <string>

#include "common/json_members.h"
#include "common/json_reader.h"

namespace kelvo::library {
namespace {

// Items sit at the third level of the file (object, array, item): what
// nests deeper than the reader's limit allows there is left to the
// whole-text reading.
constexpr std::size_t kItemDepthLimit = kJsonDepthLimit - 2;

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool take(char expected) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != expected) return false;
    ++at_;
    return true;
  }
  bool next_is(char expected) {
    skip_space();
    return at_ < text_.size() && text_[at_] == expected;
  }
  bool at_end() {
    skip_space();
    return at_ == text_.size();
  }

  // A member name without escapes, quotes included.
  std::optional<std::string_view> plain_name() {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
    const std::size_t close = text_.find('"', at_ + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view name = text_.substr(at_, close + 1 - at_);
    for (char c : name) {
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    }
    at_ = close + 1;
    return name;
  }

  // The text of one value: a string, a bracketed value cut by its brackets,
  // or a bare word up to the next separator.
  std::optional<std::string_view> value(std::size_t depth_limit) {
    skip_space();
    const std::size_t start = at_;
    if (at_ >= text_.size()) return std::nullopt;
    const char first = text_[at_];
    if (first == '"') {
      if (!skip_string()) return std::nullopt;
    } else if (first == '{' || first == '[') {
      if (!skip_bracketed(depth_limit)) return std::nullopt;
    } else {
      while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ']' && text_[at_] != ' ' &&
             text_[at_] != '\t' && text_[at_] != '\n' && text_[at_] != '\r') {
        ++at_;
      }
      if (at_ == start) return std::nullopt;
    }
    return text_.substr(start, at_ - start);
  }

 private:
  // From an opening quote to past its closing one.
  bool skip_string() {
    for (std::size_t i = at_ + 1; i < text_.size(); ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '"') {
        at_ = i + 1;
        return true;
      }
    }
    return false;
  }

  // From an opening bracket to past the one that closes it; the kinds of
  // brackets are left for the parse to check.
  bool skip_bracketed(std::size_t depth_limit) {
    std::size_t depth = 0;
    for (std::size_t i = at_; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '"') {
        at_ = i;
        if (!skip_string()) return false;
        i = at_ - 1;
      } else if (c == '{' || c == '[') {
        if (++depth > depth_limit) return false;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) {
          at_ = i + 1;
          return true;
        }
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The items of an array of objects, cursor on the opening bracket.
bool split_array(Cursor& cursor, std::vector<std::string_view>& items) {
  if (!cursor.take('[')) return false;
  if (cursor.take(']')) return true;
  do {
    if (!cursor.next_is('{')) return false;
    std::optional<std::string_view> item = cursor.value(kItemDepthLimit);
    if (!item) return false;
    items.push_back(*item);
  } while (cursor.take(','));
  return cursor.take(']');
}

}  // namespace

std::optional<LibraryTextParts> split_library_text(std::string_view text) {
  LibraryTextParts parts;
  Cursor cursor(text);
  // The object with the two arrays left empty, parsed as a whole below.
  std::string head = "{";
  std::vector<std::string_view> names;
  if (!cursor.take('{')) return std::nullopt;
  if (!cursor.take('}')) {
    do {
      std::optional<std::string_view> name = cursor.plain_name();
      if (!name || !cursor.take(':')) return std::nullopt;
      for (std::string_view seen : names) {
        if (seen == *name) return std::nullopt;
      }
      names.push_back(*name);
      if (names.size() > 1) head += ',';
      head += *name;
      head += ':';
      if (*name == "\"audioVersions\"" || *name == "\"entries\"") {
        if (!split_array(cursor, *name == "\"entries\"" ? parts.entries : parts.versions)) return std::nullopt;
        head += "[]";
      } else {
        std::optional<std::string_view> value = cursor.value(kJsonDepthLimit - 1);
        if (!value) return std::nullopt;
        head += *value;
      }
    } while (cursor.take(','));
    if (!cursor.take('}')) return std::nullopt;
  }
  if (!cursor.at_end()) return std::nullopt;
  head += '}';
  parts.head = parse_json_or_discarded(head);
  if (!parts.head.is_object()) return std::nullopt;
  if (const Json* aliases = member(parts.head, "aliases"); aliases && !aliases->is_object()) return std::nullopt;
  return parts;
}

}  // namespace kelvo::library
