/*
 * Compares a file with text handed over in pieces, one block of 65536 bytes at a time. The pieces
 * go to `add` in order, then `holds` gives the verdict; once `same_` is false it stays so, which
 * also keeps a null `file_` from being read.
 */
#include <algorithm>
#include <cstring>

#include "common/whole_file.h"
#include "common/whole_file_system.h"

namespace kelvo {

FileComparison::FileComparison(const std::filesystem::path& path) : file_(FileComparison::File::open(path)) {
  same_ = file_ != nullptr;
}

FileComparison::~FileComparison() = default;

bool FileComparison::refill() {
  block_.resize(65536);
  const std::optional<std::size_t> got = file_->read(block_.data(), block_.size());
  if (!got) same_ = false;
  block_.resize(got.value_or(0));
  compared_ = 0;
  return !block_.empty();
}

void FileComparison::add(std::string_view piece) {
  while (same_ && !piece.empty()) {
    if (compared_ == block_.size() && !refill()) {
      same_ = false;  // the file ends first
      return;
    }
    // With 30 bytes left in the block, a piece of 100 is compared as 30, then 70 after a refill.
    const std::size_t size = std::min(piece.size(), block_.size() - compared_);
    if (std::memcmp(piece.data(), block_.data() + compared_, size) != 0) same_ = false;
    compared_ += size;
    piece.remove_prefix(size);
  }
}

bool FileComparison::holds() {
  // Only a refill that yields nothing proves the file ends here too.
  if (same_ && compared_ == block_.size() && refill()) same_ = false;  // the file goes on
  return same_ && compared_ == block_.size();
}

bool file_holds(const std::filesystem::path& path, std::string_view text) {
  FileComparison comparison(path);
  comparison.add(text);
  return comparison.holds();
}

}  // namespace kelvo
