/*
 * Keeps the active memo in a thread-local pointer, which a FileQueryMemo or a Reader sets only
 * when it is empty and clears only if it set it. Answers go into two maps; while a Sharing has
 * shared_ set, new ones are dropped, so other threads can read the maps without a lock.
 */
#include "media/file_query_memo.h"

namespace kelvo::media {
namespace {

thread_local FileQueryMemo* active_memo = nullptr;

}  // namespace

FileQueryMemo::FileQueryMemo() {
  if (active_memo == nullptr) {
    active_memo = this;
    installed_ = true;
  }
}

FileQueryMemo::~FileQueryMemo() {
  if (installed_) active_memo = nullptr;
}

FileQueryMemo* FileQueryMemo::active() { return active_memo; }

// A flag and not a count: Sharings of one memo must not overlap, or the first to end would allow
// writes again.
FileQueryMemo::Sharing::Sharing(FileQueryMemo& memo) : memo_(memo) { memo_.shared_ = true; }

FileQueryMemo::Sharing::~Sharing() { memo_.shared_ = false; }

FileQueryMemo::Reader::Reader(FileQueryMemo& memo) {
  if (active_memo == nullptr) {
    active_memo = &memo;
    installed_ = true;
  }
}

FileQueryMemo::Reader::~Reader() {
  if (installed_) active_memo = nullptr;
}

// Entries are never erased and growth does not move them, so the pointer stays valid as long as
// the memo.
const std::string* FileQueryMemo::resolved(const std::string& path) const {
  if (auto found = resolved_.find(path); found != resolved_.end()) return &found->second;
  // An identity is remembered under the path it was asked for and holds
  // that path's resolution.
  if (auto found = identities_.find(path); found != identities_.end()) return &found->second.path;
  return nullptr;
}

void FileQueryMemo::remember_resolved(const std::string& path, const std::string& resolved) {
  if (shared_) return;
  resolved_.emplace(path, resolved);
}

const MediaIdentity* FileQueryMemo::identity(const std::string& path) const {
  auto found = identities_.find(path);
  return found == identities_.end() ? nullptr : &found->second;
}

void FileQueryMemo::remember_identity(std::string path, MediaIdentity identity) {
  if (shared_) return;
  identities_.emplace(std::move(path), std::move(identity));
}

void FileQueryMemo::reserve(std::size_t files) { identities_.reserve(files); }

}  // namespace kelvo::media
