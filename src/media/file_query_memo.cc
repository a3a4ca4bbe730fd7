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

const std::string* FileQueryMemo::resolved(const std::string& path) const {
  auto found = resolved_.find(path);
  return found == resolved_.end() ? nullptr : &found->second;
}

void FileQueryMemo::remember_resolved(const std::string& path, const std::string& resolved) {
  resolved_.emplace(path, resolved);
}

const MediaIdentity* FileQueryMemo::identity(const std::string& path) const {
  auto found = identities_.find(path);
  return found == identities_.end() ? nullptr : &found->second;
}

void FileQueryMemo::remember_identity(const std::string& path, const MediaIdentity& identity) {
  identities_.emplace(path, identity);
}

}  // namespace kelvo::media
