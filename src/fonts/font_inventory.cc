#include "fonts/font_inventory.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <tuple>

#include "fonts/font_face.h"
#include "fonts/font_files.h"
#include "fonts/font_names.h"
#include "fonts/name_text.h"

namespace kelvo::fonts {
namespace fs = std::filesystem;
namespace {

// One FreeType library per inventory: FreeType objects are not shared
// between threads, and each "fonts" request runs on its own thread.
class Library {
 public:
  Library() {
    if (FT_Init_FreeType(&library_) != 0) throw std::runtime_error("FreeType could not start");
  }
  ~Library() { FT_Done_FreeType(library_); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  FT_Library get() const { return library_; }

 private:
  FT_Library library_ = nullptr;
};

// How many faces to try: a collection's count (at most 256), else one.
// Nothing when the file cannot be read.
std::optional<long> face_count(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  unsigned char head[12] = {};
  file.read(reinterpret_cast<char*>(head), sizeof head);
  if (file.bad()) return std::nullopt;
  if (file.gcount() == 12 && std::equal(head, head + 4, "ttcf")) {
    const unsigned long count = (static_cast<unsigned long>(head[8]) << 24) | (head[9] << 16) | (head[10] << 8) | head[11];
    return static_cast<long>(std::min<unsigned long>(count, kMaxCollectionFaces));
  }
  return 1;
}

// The families found so far, one record each, kept in the order their keys
// first appeared; a face with a lower rank replaces the held record.
class Families {
 public:
  void offer(FontRecord record) {
    const auto [held, added] = index_.try_emplace(record.key, records_.size());
    if (added) records_.push_back(std::move(record));
    else if (record.regular_rank < records_[held->second].regular_rank) records_[held->second] = std::move(record);
  }

  // Chinese labels first, then by case-folded label; ties keep their order.
  std::vector<FontRecord> sorted() && {
    struct Entry {
      bool latin;
      std::string folded;
      FontRecord record;
    };
    std::vector<Entry> entries;
    entries.reserve(records_.size());
    for (FontRecord& record : records_) {
      entries.push_back({!has_cjk_ideograph(record.label), fold_case(record.label), std::move(record)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.latin, a.folded) < std::tie(b.latin, b.folded);
    });
    std::vector<FontRecord> out;
    out.reserve(entries.size());
    for (Entry& entry : entries) out.push_back(std::move(entry.record));
    return out;
  }

 private:
  std::vector<FontRecord> records_;
  std::map<std::string, std::size_t> index_;  // key -> position in records_
};

}  // namespace

Json font_report(const std::vector<fs::path>& files) {
  // FreeType writes no warnings in a release build of the library; nothing
  // of it reaches the helper's output.
  Library library;
  Families families;
  for (const fs::path& path : files) {
    const std::optional<long> faces = face_count(path);
    if (!faces) continue;
    for (long index = 0; index < *faces; ++index) {
      try {
        const auto face = open_face(library.get(), path, index);
        if (!face) continue;
        if (auto record = names_of(face->face())) families.offer(std::move(*record));
      } catch (const std::exception&) {
        // One face that cannot be read is passed over.
      }
    }
  }
  const std::vector<FontRecord> records = std::move(families).sorted();
  Json fonts = Json::array();
  for (const FontRecord& record : records) fonts.push_back(record.to_json());
  const std::string message =
      records.empty() ? kNoFonts : "已读取本机字体 " + std::to_string(records.size()) + " 款";
  return Json{{"fonts", std::move(fonts)}, {"message", message}};
}

Json enum_system_fonts() { return font_report(font_files()); }

}  // namespace kelvo::fonts
