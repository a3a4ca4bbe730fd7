// Paths to and from UTF-8 text, the service's encoding of names everywhere
// (JSON, URLs, arguments). On Windows a std::string given to
// std::filesystem::path is read in the C runtime's code page, not as UTF-8:
// every name that arrives as text becomes a path through here.
//
// Not every name a system holds has such a text: POSIX names are bytes in
// any encoding (a Latin-1 or GBK name from an old disk), and Windows names
// are UTF-16 units that may hold an unpaired surrogate. Such a file is
// refused where it would enter the service: a name written with U+FFFD in
// place of what no text can say would name no file when it is read back.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvo {

// What the user is told of a file whose name has no UTF-8 text.
inline constexpr const char* kNameNotUtf8 = "文件名不是有效的 UTF-8 编码，请重命名后再导入。";

// Thrown for a file whose name has no UTF-8 text; what() is kNameNotUtf8.
class NameNotUtf8 : public std::runtime_error {
 public:
  explicit NameNotUtf8(std::string shown_name) : std::runtime_error(kNameNotUtf8), shown_name_(std::move(shown_name)) {}
  // The name as utf8_of shows it.
  const std::string& shown_name() const { return shown_name_; }

 private:
  std::string shown_name_;
};

std::filesystem::path path_from_utf8(std::string_view text);

// The path's name as UTF-8 text that names it exactly; nullopt when it has
// none.
std::optional<std::string> exact_utf8_of(const std::filesystem::path& path);

// The path's name as UTF-8, for showing it: what has no text (see above)
// is U+FFFD.
std::string utf8_of(const std::filesystem::path& path);

}  // namespace kelvo
