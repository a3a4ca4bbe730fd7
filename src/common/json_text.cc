#include "common/json_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/number_text.h"
#include "common/utf.h"

namespace kelvo {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Separators {
  std::string_view item;  // views of literals: appended without measuring them
  std::string_view key;
  bool ascii_only;
  bool sort_keys;
  // Not owned, so it must outlive the write; null writes all members.
  const JsonMemberFilter* filter = nullptr;
};

Separators separators_of(JsonStyle style) {
  switch (style) {
    case JsonStyle::kPersisted: return {",", ":", false, false};
    case JsonStyle::kHttp: return {", ", ": ", false, false};
    case JsonStyle::kHelper: return {",", ":", true, false};
    // Sorted keys make the text independent of insertion order, so objects with the same members
    // give the same text to hash.
    case JsonStyle::kHashed: return {",", ":", true, true};
  }
  return {",", ":", false, false};
}

void append_u_escape(std::string& out, unsigned unit) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", unit);
  out += buffer;
}

// True for an ASCII byte written as it stands.
bool is_plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c < 0x80; }

// The end of the run of plain ASCII bytes that starts at text[i]. Eight
// bytes are tested at a time: a byte below 0x20, a quote, a backslash or a
// byte from 0x80 up sets its high bit in `special`.
std::size_t plain_run_end(std::string_view text, std::size_t i) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    const std::uint64_t special =
        ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | word;
    if ((special & kHigh) != 0) break;
    i += sizeof word;
  }
  while (i < text.size() && is_plain(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// Each character json_text escapes short, and the letter after its backslash.
constexpr std::pair<char, char> kShortEscapes[] = {{'"', '"'},  {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'},
                                                   {'\t', 't'}, {'\b', 'b'},   {'\f', 'f'}};

void append_code_point_escape(std::string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    append_u_escape(out, 0xD800 + (cp >> 10));
    append_u_escape(out, 0xDC00 + (cp & 0x3FF));
  } else {
    append_u_escape(out, cp);
  }
}

void append_ascii_escape(std::string& out, unsigned char c) {
  const auto* escape = std::find_if(std::begin(kShortEscapes), std::end(kShortEscapes),
                                    [c](const auto& pair) { return pair.first == static_cast<char>(c); });
  if (escape != std::end(kShortEscapes)) {
    out += '\\';
    out += escape->second;
  } else {
    append_u_escape(out, c);
  }
}

// Appends what starts at text[i], a byte from 0x80 up, and moves past it.
// Strings reach the writer with whatever bytes the system gave (file names
// are bytes on POSIX systems), but JSON text is UTF-8: an ill-formed part
// is written as U+FFFD, as a reader that mends it would read it, so that
// no file or answer is ever unreadable.
void append_non_ascii(std::string& out, std::string_view text, std::size_t& i, bool ascii_only) {
  if (ascii_only) {
    append_code_point_escape(out, next_utf8(text, i).value_or(kReplacementCharacter));
    return;
  }
  const std::size_t run = multibyte_run_end(text, i);
  if (run > i) {
    out.append(text, i, run - i);
    i = run;
  } else {
    next_utf8(text, i);  // moves past the ill-formed part
    append_utf8(out, kReplacementCharacter);
  }
}

void append_string(std::string& out, std::string_view text, bool ascii_only) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // Runs of plain bytes are copied in one step.
    const std::size_t run = plain_run_end(text, i);
    if (run > i) {
      out.append(text, i, run - i);
      i = run;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      append_non_ascii(out, text, i, ascii_only);
    } else {
      append_ascii_escape(out, c);
      ++i;
    }
  }
  out += '"';
}

void append_double(std::string& out, double value) {
  if (std::isnan(value)) out += "NaN";
  else if (std::isinf(value)) out += value > 0 ? "Infinity" : "-Infinity";
  else out += number_text(value);
}

void append_object(std::string& out, const Json::object_t& object, const Separators& seps);

void append_value(std::string& out, const Json& value, const Separators& seps) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += std::string_view("null");
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? std::string_view("true") : std::string_view("false");
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      // Kept apart from the signed case, so values above the signed 64-bit maximum are written
      // exactly.
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      append_double(out, value.get<double>());
      return;
    case Json::value_t::string:
      append_string(out, value.get_ref<const std::string&>(), seps.ascii_only);
      return;
    case Json::value_t::binary:
      throw std::runtime_error("binary JSON values cannot be written");
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += seps.item;
        first = false;
        append_value(out, element, seps);
      }
      out += ']';
      return;
    }
    case Json::value_t::object:
      append_object(out, value.get_ref<const Json::object_t&>(), seps);
      return;
  }
}

void append_member(std::string& out, const Json::object_t::value_type& member, const Separators& seps, bool& first) {
  const Json* written = &member.second;
  // The filter is asked before anything is appended, separator included: dropping a from
  // {"a":1,"b":2} leaves {"b":2} with no stray comma. A replacement is written with the same
  // filter, which therefore also sees the members inside it.
  if (seps.filter != nullptr) {
    const Json* replacement = nullptr;
    auto action = seps.filter->on_member(member.first, replacement);
    if (action == JsonMemberFilter::Action::kDrop) return;
    if (action == JsonMemberFilter::Action::kReplace) written = replacement;
  }
  if (!first) out += seps.item;
  first = false;
  append_string(out, member.first, seps.ascii_only);
  out += seps.key;
  append_value(out, *written, seps);
}

void append_object(std::string& out, const Json::object_t& object, const Separators& seps) {
  out += '{';
  bool first = true;
  if (seps.sort_keys) {
    // Pointers are sorted rather than the members, so the object stays as it is and no values are
    // copied.
    std::vector<const Json::object_t::value_type*> members;
    members.reserve(object.size());
    for (const auto& member : object) members.push_back(&member);
    // Sorted by code point, as UTF-8 byte order gives.
    std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* member : members) append_member(out, *member, seps, first);
  } else {
    for (const auto& member : object) append_member(out, member, seps, first);
  }
  out += '}';
}

// The index of the quote that ends the string whose body starts at
// text[i] (text is well-formed JSON text).
std::size_t string_end(std::string_view text, std::size_t i) {
  for (;;) {
    const char* quote = static_cast<const char*>(std::memchr(text.data() + i, '"', text.size() - i));
    // Without a closing quote the last index is returned, which keeps the caller's copy within the
    // text.
    if (quote == nullptr) return text.size() - 1;
    const std::size_t end = static_cast<std::size_t>(quote - text.data());
    // In a\"b" the first quote, at index 2, follows a backslash. The walk stops at that backslash,
    // index 1, skips to index 3, and the next search finds the real end at index 4.
    if (std::memchr(text.data() + i, '\\', end - i) == nullptr) return end;
    // An escape before the quote: walk the escapes one by one.
    while (i < end && text[i] != '\\') ++i;
    i += 2;  // the escaped byte is never the string's end
    if (i >= text.size()) return text.size() - 1;
  }
}

// Appends kPersisted text in the kHttp style: a space after every item and
// key separator outside strings. Strings are copied whole, escapes included.
void append_spaced(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t end = string_end(text, i + 1);
      out.append(text.data() + i, end + 1 - i);
      i = end + 1;
      continue;
    }
    out += c;
    // {"a":[1,2]} becomes {"a": [1, 2]}.
    if (c == ',' || c == ':') out += ' ';
    ++i;
  }
}

}  // namespace

void append_persisted_text(std::string& out, std::string_view persisted, JsonStyle style) {
  if (style == JsonStyle::kPersisted) {
    out.append(persisted);
  } else if (style == JsonStyle::kHttp) {
    append_spaced(out, persisted);
  } else {
    throw std::logic_error("persisted text is written only in the persisted and HTTP styles");
  }
}

// Reads the table backwards, from the letter after a backslash to the character it stands for: n
// gives a newline. Letters not in the table, such as u, give no value.
std::optional<char> short_escaped(char kind) {
  for (const auto& [escaped, letter] : kShortEscapes) {
    if (letter == kind) return escaped;
  }
  return std::nullopt;
}

std::string json_text(const Json& value, JsonStyle style) {
  std::string out;
  append_json_text(out, value, style);
  return out;
}

void append_json_text(std::string& out, const Json& value, JsonStyle style) {
  append_value(out, value, separators_of(style));
}

std::string json_text(const Json& value, JsonStyle style, const JsonMemberFilter& filter) {
  Separators seps = separators_of(style);
  seps.filter = &filter;
  std::string out;
  append_value(out, value, seps);
  return out;
}

// The filter is kept as a pointer and must outlive the writer. Only value() applies it; names
// passed to key() are written unfiltered.
JsonTextWriter::JsonTextWriter(JsonStyle style, const JsonMemberFilter* filter) : style_(style), filter_(filter) {}

// Called before each key, value or opening bracket to add a separator where one is due. first_
// holds one flag for each open container, true until something is written in it: for the array [1,
// 2] the 1 clears the flag and the 2 gets the separator. At the top level the stack is empty and
// nothing is added.
void JsonTextWriter::separate() {
  // A value right after its key already has the key separator before it.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty() && !first_.back()) out_ += separators_of(style_).item;
  if (!first_.empty()) first_.back() = false;
}

void JsonTextWriter::begin_object() {
  separate();
  out_ += '{';
  first_.push_back(true);
}

void JsonTextWriter::end_object() {
  // Needs a matching begin_object, as popping an empty stack is undefined. No separator is due:
  // the parent's flag was settled when this object was opened.
  first_.pop_back();
  out_ += '}';
}

void JsonTextWriter::begin_array() {
  separate();
  out_ += '[';
  first_.push_back(true);
}

void JsonTextWriter::end_array() {
  first_.pop_back();
  out_ += ']';
}

void JsonTextWriter::key(const std::string& name) {
  const Separators seps = separators_of(style_);
  separate();
  append_string(out_, name, seps.ascii_only);
  out_ += seps.key;
  // Set last, as separate() above would otherwise take the key itself for a value and leave out
  // its comma.
  after_key_ = true;
}

void JsonTextWriter::text_value(std::string_view text) {
  separate();
  append_string(out_, text, separators_of(style_).ascii_only);
}

void JsonTextWriter::integer_value(std::int64_t number) {
  separate();
  out_ += std::to_string(number);
}

void JsonTextWriter::persisted_value(std::string_view text) {
  if (style_ != JsonStyle::kPersisted && style_ != JsonStyle::kHttp) {
    throw std::logic_error("persisted text is written only in the persisted and HTTP styles");
  }
  separate();
  // Text kept from a file may hold what the writer never writes; it is
  // mended as the writer would have written it.
  std::string mended;
  if (!is_utf8(text)) {
    mended = mended_utf8(text);
    text = mended;
  }
  append_persisted_text(out_, text, style_);
}

void JsonTextWriter::value(const Json& value) {
  Separators seps = separators_of(style_);
  seps.filter = filter_;
  separate();
  append_value(out_, value, seps);
}

}  // namespace kelvo
