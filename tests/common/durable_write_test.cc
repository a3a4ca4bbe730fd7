// The atomic JSON write is durable: the temporary file reaches the disk
// before the rename, and the folder after it. A power loss cannot be staged
// here, so the test watches the calls the write makes: this binary is linked
// with fsync and rename wrapped (-Wl,--wrap), and the wrappers record what
// each call was given before doing the real work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/atomic_write.h"
#include "support/temp_dir.h"

namespace {

struct Call {
  enum Kind { kSyncFile, kSyncFolder, kRename } kind;
  ino_t inode = 0;     // what was synced
  std::string to;      // where a rename went
};

std::mutex calls_mutex;
std::vector<Call> calls;  // guarded by calls_mutex

}  // namespace

extern "C" {
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);

int __wrap_fsync(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    std::lock_guard<std::mutex> lock(calls_mutex);
    calls.push_back({S_ISDIR(info.st_mode) ? Call::kSyncFolder : Call::kSyncFile, info.st_ino, ""});
  }
  return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to) {
  {
    std::lock_guard<std::mutex> lock(calls_mutex);
    calls.push_back({Call::kRename, 0, to});
  }
  return __real_rename(from, to);
}
}

namespace kelvo {
namespace {

ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

TEST(DurableWrite, FileIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
  testkit::TempDir temp;
  const std::filesystem::path folder = temp.path() / "song-cache-v3";
  const std::filesystem::path target = folder / "0123456789abcdef0123456789abcdef.cloud.partial.lyrics-service.json";
  for (int round = 0; round < 2; ++round) {  // a new file, then a replaced one
    calls.clear();
    write_cache(target, Json{{"chunks", {{"0", {{"requestKey", "k" + std::to_string(round)}}}}}});
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, Call::kSyncFile);
    EXPECT_EQ(calls[0].inode, inode_of(target)) << "the file synced is not the one renamed into place";
    EXPECT_EQ(calls[1].kind, Call::kRename);
    EXPECT_EQ(calls[1].to, target.string());
    EXPECT_EQ(calls[2].kind, Call::kSyncFolder);
    EXPECT_EQ(calls[2].inode, inode_of(folder));
  }
  // The text written by hand saves and the library goes the same way.
  calls.clear();
  write_cache_text(temp.path() / "song-library-v1.json", "{}");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, Call::kSyncFile);
  EXPECT_EQ(calls[2].kind, Call::kSyncFolder);
  EXPECT_EQ(calls[2].inode, inode_of(temp.path()));
  EXPECT_EQ(testkit::read_file(temp.path() / "song-library-v1.json"), "{}");
}

}  // namespace
}  // namespace kelvo
