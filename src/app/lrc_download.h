// The LRC download: a song's stored LRC text as a file for the browser.
#pragma once

#include <string>

namespace kelvo::app {

// The file name of a song's LRC: the media file's name with its extension
// replaced by ".lrc" ("歌.mp3" gives "歌.lrc").
std::string lrc_file_name(const std::string& media_path);

// The Content-Disposition value of an attachment named `file_name` (UTF-8):
// a plain-ASCII fallback name and the exact name in RFC 5987 form.
std::string attachment_disposition(const std::string& file_name);

}  // namespace kelvo::app
