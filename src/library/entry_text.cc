/*
 * Checks in one forward pass that a text is JSON spelled the way the library writes it, and cuts
 * it into top-level members without building a Json tree. entry() drives the scan: string(),
 * value() and the methods value() picks each move a shared cursor past what they accept, and the
 * first false gives up the whole text. The same pass gathers the plain flag and the separator
 * count. string_value() later decodes one member's text and leans on the checks made here.
 */
#include "library/entry_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "common/json_text.h"
#include "common/number_text.h"
#include "library/stored_entry.h"

namespace kelvo::library {
namespace {

// Stored entries nest a few levels at most; deeper ones are parsed.
constexpr int kDepthLimit = 16;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at text[i] (lead byte >= 0x80),
// or 0. The ranges are those of RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Only the second byte has a range that depends on the lead. ED A0 80 would be the surrogate
  // U+D800, and the high bound 9F stops it here. The size test comes first so that at() stays
  // inside the text.
  if (i + length > text.size() || at(1) < low || at(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!is_continuation(at(k))) return 0;
  }
  return length;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::optional<EntryText> entry() {
    EntryText entry;
    if (!take('{')) return std::nullopt;
    if (!take('}')) {
      do {
        const std::size_t name_start = at_;
        if (!string()) return std::nullopt;
        // Cuts off both quotes: in {"id":1} the name starts at 1 and the cursor stands at 5, which
        // leaves two characters from index 2.
        const std::string_view name = text_.substr(name_start + 1, at_ - name_start - 2);
        // Lookups compare raw bytes, so an escaped top-level name is refused outright; in a nested
        // object it only clears plain_.
        if (name.find('\\') != std::string_view::npos) return std::nullopt;
        if (entry.value(name) != nullptr) return std::nullopt;
        note_name(name);
        if (!take(':')) return std::nullopt;
        const std::size_t value_start = at_;
        if (!value(1)) return std::nullopt;
        entry.members.push_back({name, text_.substr(value_start, at_ - value_start)});
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    // Nothing may follow the closing brace, not even a newline.
    if (at_ != text_.size()) return std::nullopt;
    entry.plain = plain_;
    entry.separators = separators_;
    return entry;
  }

 private:
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      // Commas and colons inside strings are not counted, because string() moves the cursor
      // without take().
      if (c == ',' || c == ':') ++separators_;
      return true;
    }
    return false;
  }

  void note_name(std::string_view name) {
    const auto names = StoredEntry::plain_member_names();
    if (std::find(names.begin(), names.end(), name) == names.end()) plain_ = false;
  }

  // A top-level member's value has depth 1 and each container adds one. A container opened at
  // depth 16 can therefore only be empty, since a value inside it would have depth 17.
  bool value(int depth) {
    if (at_ >= text_.size() || depth > kDepthLimit) return false;
    switch (text_[at_]) {
      case '"': return string();
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  bool word(std::string_view literal) {
    if (text_.substr(at_, literal.size()) != literal) return false;
    at_ += literal.size();
    return true;
  }

  bool object(int depth) {
    ++at_;
    std::vector<std::string_view> names;
    if (take('}')) return true;
    do {
      const std::size_t name_start = at_;
      if (!string()) return false;
      const std::string_view name = text_.substr(name_start, at_ - name_start);
      // A name written twice would be read once and written once.
      if (std::find(names.begin(), names.end(), name) != names.end()) return false;
      names.push_back(name);
      if (name.find('\\') != std::string_view::npos) {
        plain_ = false;
      } else {
        note_name(name.substr(1, name.size() - 2));
      }
      if (!take(':') || !value(depth)) return false;
    } while (take(','));
    return take('}');
  }

  bool array(int depth) {
    ++at_;
    if (take(']')) return true;
    do {
      if (!value(depth)) return false;
    } while (take(','));
    return take(']');
  }

  // A string as json_text writes it: the short escapes where they exist,
  // \u00xx for the other control characters, everything else as itself.
  bool string() {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c >= 0x80) {
        const std::size_t length = utf8_length(text_, at_);
        if (length == 0) return false;
        at_ += length;
      } else {
        ++at_;
      }
    }
    return false;
  }

  bool escape() {
    if (at_ + 1 >= text_.size()) return false;
    const char kind = text_[at_ + 1];
    if (short_escaped(kind)) {
      // Steps over both characters, so an escaped quote does not end the string in string().
      at_ += 2;
      return true;
    }
    if (kind != 'u' || at_ + 6 > text_.size()) return false;
    const std::string_view digits = text_.substr(at_ + 2, 4);
    if (digits[0] != '0' || digits[1] != '0' || !is_lower_hex(digits[2]) || !is_lower_hex(digits[3])) return false;
    const int unit = std::stoi(std::string(digits.substr(2)), nullptr, 16);
    // A character with a short escape is never written this way.
    const std::string written = json_text(Json(std::string(1, static_cast<char>(unit))), JsonStyle::kPersisted);
    if (unit >= 0x20 || written.size() != 8) return false;
    at_ += 6;
    return true;
  }

  // A number whose value writes back as the same text: an integer that
  // fits 64 bits (never "-0"), or a fraction as number_text writes it.
  bool number() {
    const std::size_t start = at_;
    take('-');
    const std::size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    // Refuses a lone minus sign and leading zeros: 0 passes, 01 does not.
    if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1)) return false;
    bool fraction = false;
    if (take('.')) {
      fraction = true;
      const std::size_t decimals = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      if (at_ == decimals) return false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      fraction = true;
      ++at_;
      if (!take('+')) take('-');
      const std::size_t exponent = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      if (at_ == exponent) return false;
    }
    const std::string_view number = text_.substr(start, at_ - start);
    const char* first = number.data();
    const char* last = number.data() + number.size();
    // Negative integers must fit the signed range, others the unsigned one: 18446744073709551615
    // passes, one more overflows and is refused. Only digits were scanned, so the end needs no
    // check.
    if (!fraction) {
      if (number == "-0") return false;
      if (number[0] == '-') {
        std::int64_t value = 0;
        return std::from_chars(first, last, value).ec == std::errc();
      }
      std::uint64_t value = 0;
      return std::from_chars(first, last, value).ec == std::errc();
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // 1.5 and 1.50 parse to the same double, so at most one of them can equal what number_text
    // gives back.
    return error == std::errc() && end == last && number_text(value) == number;
  }

  std::string_view text_;
  // Index of the next unread byte. A method that fails may leave it midway, so there is no going
  // back to try another reading.
  std::size_t at_ = 0;
  bool plain_ = true;
  std::size_t separators_ = 0;
};

}  // namespace

// Compares names byte for byte. The pointer leads into members and lasts only as long as that
// vector is left unchanged.
const std::string_view* EntryText::value(std::string_view name) const {
  for (const Member& member : members) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

// The names and values returned are views into `text`, whose bytes must outlive them.
std::optional<EntryText> written_entry_text(std::string_view text) { return Scanner(text).entry(); }

std::string string_value(std::string_view text) {
  std::string value;
  value.reserve(text.size());
  // Starts after the opening quote and stops before the closing one.
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') {
      value += text[i];
      continue;
    }
    const char kind = text[++i];
    if (kind == 'u') {
      value += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 4)), nullptr, 16));
      // Leaves i on the last hex digit; the loop's own step moves past it.
      i += 4;
    } else {
      value += short_escaped(kind).value_or(kind);
    }
  }
  return value;
}

std::optional<std::int64_t> integer_value(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: 12.5 stops at the point and gives nullopt, as does a number
  // above the signed range that the scanner let through.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace kelvo::library
