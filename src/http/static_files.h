// Mapping of URL paths to files below the asset root, content types and
// HTTP dates for the static file server.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::http {

// The file path below `root` that a URL path names, or nullopt when the URL
// cannot name a file there (a NUL byte, say). Percent escapes are decoded
// first; ".", "..", empty segments and segments holding a separator after
// decoding are dropped, so the result never leaves `root`. A URL path that
// ends with "/" keeps a trailing separator.
std::optional<std::filesystem::path> translate_path(const std::filesystem::path& root, std::string_view url_path);

// `candidate` with every link resolved, when it exists and its resolved
// path lies inside the resolved `root`; nullopt otherwise. A link inside
// the root may point elsewhere inside it, never out of it.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& root,
                                                    const std::filesystem::path& candidate);

// Content type by file name extension (case-insensitive);
// "application/octet-stream" when unknown.
std::string content_type_for(const std::filesystem::path& file);

// RFC 7231 date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date(std::time_t seconds);

// Parses an HTTP date (RFC 1123, RFC 850 or asctime form); nullopt when the
// text is not a date or names a zone other than GMT/UTC.
std::optional<std::time_t> parse_http_date(std::string_view text);

}  // namespace kelvo::http
