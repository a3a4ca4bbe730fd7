// The library file loader on any file content that is a JSON object: the
// check that decides whether the file is kept aside, then the whole load
// (versions, aliases, entries, the lyrics check of each song) with
// registration failing as it does for songs whose files are gone. (Text
// that is no object never reaches the load.)
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/scratch_folder.h"
#include "library/library_file.h"
#include "library/song_library.h"

namespace {

// A folder of this process for the library file; removed at exit.
const std::filesystem::path& work_folder() {
  static const kelvo::ScratchFolder folder("fuzz");
  return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool understood = kelvo::library::understood_library_text(text).has_value();
  if (!understood && !kelvo::parse_json_or_discarded(text).is_object()) return 0;
  const std::filesystem::path file = work_folder() / "song-library-v1.json";
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(size));

  kelvo::library::LibraryCollaborators collaborators;
  collaborators.file = file;
  collaborators.cache = work_folder() / "song-cache-v3";
  collaborators.register_media = [](const std::string&) -> kelvo::Json {
    throw std::runtime_error("素材文件不存在，请重新导入");
  };
  collaborators.save = [](const std::filesystem::path&, const kelvo::Json&) {};
  collaborators.save_text = [](const std::filesystem::path&, const kelvo::TextPieces& text) { text([](std::string_view) {}); };
  collaborators.scan = [](const std::string&, const kelvo::Json&) { return kelvo::Json(nullptr); };
  {
    kelvo::library::SongLibrary library(std::move(collaborators));
    const kelvo::Json listing = library.snapshot();
    if (!listing["entries"].is_array()) __builtin_trap();
  }
  // A file load did not understand was kept aside; the next input starts
  // from an empty folder.
  if (std::filesystem::exists(file) != understood) __builtin_trap();
  for (const auto& entry : std::filesystem::directory_iterator(work_folder())) std::filesystem::remove_all(entry);
  return 0;
}
