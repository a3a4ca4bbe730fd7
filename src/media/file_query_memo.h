// A memo of path resolutions and media identities for one pass over many
// files on one thread.
//
// The library's start-up looks at every stored song's file several times
// within a fraction of a second (stored version, registration, cache
// lookup), and each look costs several system calls. While a FileQueryMemo
// lives, `resolved_path`, `normalized_path` and `media_identity` on the
// thread that made it answer each path once and repeat that answer; other
// threads are unaffected. Failures are never remembered. Only a pass that
// treats its files as one snapshot should open one.
#pragma once

#include <string>
#include <unordered_map>

#include "media/media_identity.h"

namespace kelvo::media {

class FileQueryMemo {
 public:
  // Becomes the thread's memo unless one is already active (then this one
  // stays empty and the outer one keeps answering).
  FileQueryMemo();
  ~FileQueryMemo();
  FileQueryMemo(const FileQueryMemo&) = delete;
  FileQueryMemo& operator=(const FileQueryMemo&) = delete;

  // The thread's active memo, or null.
  static FileQueryMemo* active();

  // While a Sharing lives, the memo takes no new answers (a question it
  // cannot answer is answered afresh each time), so that other threads may
  // read it through a Reader meanwhile.
  class Sharing {
   public:
    explicit Sharing(FileQueryMemo& memo);
    ~Sharing();
    Sharing(const Sharing&) = delete;
    Sharing& operator=(const Sharing&) = delete;

   private:
    FileQueryMemo& memo_;
  };

  // Makes a shared memo the active memo of this thread, unless the thread
  // has one already. Requires: a Sharing of `memo` lives as long.
  class Reader {
   public:
    explicit Reader(FileQueryMemo& memo);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

   private:
    bool installed_ = false;
  };

  const std::string* resolved(const std::string& path) const;
  void remember_resolved(const std::string& path, const std::string& resolved);
  const MediaIdentity* identity(const std::string& path) const;
  void remember_identity(std::string path, MediaIdentity identity);
  // Room for the identities of `files` files, so that the memo is not
  // rebuilt as it grows.
  void reserve(std::size_t files);

 private:
  bool installed_ = false;
  // Set and cleared by the memo's own thread while no Reader is reading.
  bool shared_ = false;
  std::unordered_map<std::string, std::string> resolved_;      // path as given -> resolved path
  // path as given -> identity; the identity's path is the given path's
  // resolution, so resolved_ need not hold it again.
  std::unordered_map<std::string, MediaIdentity> identities_;
};

}  // namespace kelvo::media
