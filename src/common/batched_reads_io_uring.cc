#include <fcntl.h>
#include <liburing.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/batched_reads.h"

namespace kelvo {
namespace {

// Files per batch. Each takes three linked operations (open into a file
// slot of the ring, read, close), so one submission carries them all.
constexpr unsigned kSlots = 64;
constexpr unsigned kOperationsPerFile = 3;
// Room for one file's bytes. A cache record is a few kilobytes; a file
// that fills the room is left for the plain reading.
constexpr std::size_t kRoom = 16384;

// One thread's ring: its file slots and the room its reads fill.
class Ring {
 public:
  // Null when the system offers no ring with these operations (before
  // Linux 5.19, or where io_uring is disabled or filtered out).
  static std::unique_ptr<Ring> make() {
    std::unique_ptr<Ring> ring(new Ring);
    const unsigned entries = kSlots * kOperationsPerFile;
    // Cheaper completions where the kernel has them (6.0); each ring is used by its own thread only.
    if (io_uring_queue_init(entries, &ring->ring_,
                            IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SINGLE_ISSUER) != 0 &&
        io_uring_queue_init(entries, &ring->ring_, IORING_SETUP_SUBMIT_ALL) != 0) {
      return nullptr;
    }
    ring->open_ = true;
    if (io_uring_register_files_sparse(&ring->ring_, kSlots) != 0) return nullptr;
    ring->room_.reset(new char[kSlots * kRoom]);
    return ring;
  }

  ~Ring() {
    if (open_) io_uring_queue_exit(&ring_);
  }

  // Reads names[first, first + count), count <= kSlots. False when the
  // ring failed: it must not be used again.
  bool read(int folder, std::span<const std::string> names, std::size_t first, std::size_t count,
            std::vector<std::optional<std::string>>& texts, std::vector<char>& settled) {
    for (unsigned slot = 0; slot < count; ++slot) {
      const std::uint64_t tag = slot * kOperationsPerFile;
      // Hard links: a failed open or a short read does not cancel the
      // rest of the file's operations, so every slot is closed again.
      io_uring_sqe* open = io_uring_get_sqe(&ring_);
      io_uring_prep_openat_direct(open, folder, names[first + slot].c_str(), O_RDONLY, 0, slot);
      open->flags |= IOSQE_IO_HARDLINK;
      open->user_data = tag;
      io_uring_sqe* read = io_uring_get_sqe(&ring_);
      io_uring_prep_read(read, static_cast<int>(slot), room_.get() + slot * kRoom, kRoom, 0);
      read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
      read->user_data = tag + 1;
      io_uring_sqe* close = io_uring_get_sqe(&ring_);
      io_uring_prep_close_direct(close, slot);
      close->user_data = tag + 2;
    }
    const int expected = static_cast<int>(count * kOperationsPerFile);
    const int submitted = io_uring_submit(&ring_);
    int opened[kSlots];
    int read_bytes[kSlots];
    std::fill_n(opened, count, -EBADF);
    std::fill_n(read_bytes, count, -EBADF);
    for (int completed = 0; completed < std::max(submitted, 0); ++completed) {
      io_uring_cqe* completion = nullptr;
      int error;
      while ((error = io_uring_wait_cqe(&ring_, &completion)) == -EINTR) {
      }
      if (error != 0) return abandon();
      const std::uint64_t slot = completion->user_data / kOperationsPerFile;
      const std::uint64_t operation = completion->user_data % kOperationsPerFile;
      if (operation == 0) opened[slot] = completion->res;
      if (operation == 1) read_bytes[slot] = completion->res;
      io_uring_cqe_seen(&ring_, completion);
    }
    if (submitted != expected) return abandon();
    for (unsigned slot = 0; slot < count; ++slot) {
      const std::size_t i = first + slot;
      if (opened[slot] == -ENOENT) {
        settled[i] = true;
      } else if (opened[slot] >= 0 && read_bytes[slot] >= 0 && static_cast<std::size_t>(read_bytes[slot]) < kRoom) {
        // A regular file's read in the ring ends short only at the file's end.
        texts[i].emplace(room_.get() + slot * kRoom, static_cast<std::size_t>(read_bytes[slot]));
        settled[i] = true;
      }
    }
    return true;
  }

 private:
  Ring() = default;

  // After a failure part-way, operations may still be under way into the
  // room: it is never given back.
  bool abandon() {
    static_cast<void>(room_.release());
    return false;
  }

  io_uring ring_{};
  bool open_ = false;
  std::unique_ptr<char[]> room_;
};

// Made on a thread's first batch and kept for its later ones.
thread_local std::unique_ptr<Ring> thread_ring;
thread_local bool thread_ring_failed = false;

}  // namespace

void read_in_batches(int folder, std::span<const std::string> names, std::vector<std::optional<std::string>>& texts,
                     std::vector<char>& settled) {
  if (thread_ring_failed) return;
  if (!thread_ring) thread_ring = Ring::make();
  if (!thread_ring) {
    thread_ring_failed = true;
    return;
  }
  for (std::size_t first = 0; first < names.size(); first += kSlots) {
    const std::size_t count = std::min<std::size_t>(kSlots, names.size() - first);
    if (!thread_ring->read(folder, names, first, count, texts, settled)) {
      thread_ring.reset();
      thread_ring_failed = true;
      return;
    }
  }
}

}  // namespace kelvo
