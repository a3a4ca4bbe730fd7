#include <fcntl.h>
#include <liburing.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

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
constexpr std::size_t kRoomBytes = kSlots * kRoom;

}  // namespace

// A ring with its file slots and the room its reads fill; used by one
// thread at a time.
class BatchedReads::Ring {
 public:
  // Null when the system offers no ring with these operations (before
  // Linux 5.19, or where io_uring is disabled or filtered out).
  static std::unique_ptr<Ring> make() {
    std::unique_ptr<Ring> ring(new Ring);
    const unsigned entries = kSlots * kOperationsPerFile;
    // Completions without interrupting the thread where the kernel has it.
    if (io_uring_queue_init(entries, &ring->ring_, IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN) != 0 &&
        io_uring_queue_init(entries, &ring->ring_, IORING_SETUP_SUBMIT_ALL) != 0) {
      return nullptr;
    }
    ring->open_ = true;
    if (io_uring_register_files_sparse(&ring->ring_, kSlots) != 0) return nullptr;
    // Mapped apart from the heap: only the pages the reads fill take
    // memory (a small record fills one page of its room).
    void* room = ::mmap(nullptr, kRoomBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) return nullptr;
    ring->room_ = static_cast<char*>(room);
    return ring;
  }

  ~Ring() {
    if (open_) io_uring_queue_exit(&ring_);
    if (room_ != nullptr) ::munmap(room_, kRoomBytes);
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
      io_uring_prep_read(read, static_cast<int>(slot), room_ + slot * kRoom, kRoom, 0);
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
        texts[i].emplace(room_ + slot * kRoom, static_cast<std::size_t>(read_bytes[slot]));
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
    room_ = nullptr;
    return false;
  }

  io_uring ring_{};
  bool open_ = false;
  char* room_ = nullptr;  // kRoomBytes, mapped
};


BatchedReads::BatchedReads() = default;
BatchedReads::~BatchedReads() = default;

std::unique_ptr<BatchedReads::Ring> BatchedReads::take_ring() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unavailable_) return nullptr;
    if (!idle_rings_.empty()) {
      std::unique_ptr<Ring> ring = std::move(idle_rings_.back());
      idle_rings_.pop_back();
      return ring;
    }
  }
  std::unique_ptr<Ring> ring = Ring::make();
  if (!ring) {
    std::lock_guard<std::mutex> lock(mutex_);
    unavailable_ = true;
  }
  return ring;
}

void BatchedReads::give_back(std::unique_ptr<Ring> ring) {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_rings_.push_back(std::move(ring));
}

void BatchedReads::read(int folder, std::span<const std::string> names,
                        std::vector<std::optional<std::string>>& texts, std::vector<char>& settled) {
  std::unique_ptr<Ring> ring = take_ring();
  if (!ring) return;
  for (std::size_t first = 0; first < names.size(); first += kSlots) {
    const std::size_t count = std::min<std::size_t>(kSlots, names.size() - first);
    if (!ring->read(folder, names, first, count, texts, settled)) {
      std::lock_guard<std::mutex> lock(mutex_);
      unavailable_ = true;
      return;
    }
  }
  give_back(std::move(ring));
}

}  // namespace kelvo
