// Lyrics from the LRC files beside the songs a folder import brought in.
#pragma once

#include <cstddef>

#include "common/json.h"

namespace kelvo::library {
class SongLibrary;
}

namespace kelvo::app {

struct LrcImport {
  std::size_t imported = 0;
  // {"path", "error"} of each LRC file that could not be used, in the
  // shape of the import's other errors.
  Json errors = Json::array();
};

// Each song of `ids` (library ids) that has no lyrics and a usable LRC file
// beside it gets that file's lines as its lyrics, through the library's
// hand save, as the editor would save them. Songs with lyrics of any kind
// are left as they are, and so are their files. The library file is
// written by each save unless the caller defers the writes.
LrcImport import_lrc_beside(library::SongLibrary& library, const Json& ids);

}  // namespace kelvo::app
