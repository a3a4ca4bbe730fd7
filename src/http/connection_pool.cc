#include "http/connection_pool.h"

#include <pthread.h>

#include <thread>

#include "common/thread_start.h"
#include "http/socket_io.h"

namespace kelvo::http {

void ConnectionTicket::head_read() { pool_.head_read(serial_); }

ConnectionPool::ConnectionPool(int listener, std::size_t max_connections, ServeFunction serve)
    : listener_(listener), max_connections_(max_connections), serve_(std::move(serve)) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < kKeptThreads; ++i) start_thread();
}

bool ConnectionPool::start_thread() {
  try {
    std::thread thread = kelvo::start_thread([this] { run_thread(/*permanent=*/false); });
    // Named before it runs, so every thread started is known by its name.
    ::pthread_setname_np(thread.native_handle(), "http-connection");
    thread.detach();
    ++threads_;
    return true;
  } catch (const ThreadRefused&) {
    // The connection waits for the next thread that comes back to accept.
    return false;
  }
}

void ConnectionPool::serve_forever() {
  // The calling thread keeps its name: it names the process.
  run_thread(/*permanent=*/true);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void ConnectionPool::run_thread(bool permanent) {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::uint64_t serial = 0;
    const int fd = accept_connection(lock, serial);
    if (fd < 0) continue;
    // The last accepting thread has just become busy: start another, so a
    // new connection always finds one.
    if (accepting_ == 0) start_thread();
    lock.unlock();

    ConnectionTicket ticket(*this, fd, serial, std::chrono::steady_clock::now());
    serve_(ticket);

    lock.lock();
    // Removed before the close, so make_room never shuts down a number
    // that has been reused for another file.
    awaiting_head_.erase(serial);
    socket_io::close_socket(fd);
    --open_;
    room_.notify_one();
    // Every thread started for a busy moment ends after some connection,
    // so a quiet pool comes back to kKeptThreads.
    if (!permanent && threads_ > kKeptThreads && accepting_ > 0) {
      --threads_;
      return;
    }
  }
}

int ConnectionPool::accept_connection(std::unique_lock<std::mutex>& lock, std::uint64_t& serial) {
  ++accepting_;
  lock.unlock();
  bool back_off = false;
  const int fd = socket_io::accept_connection(listener_, back_off);
  lock.lock();
  --accepting_;
  if (fd < 0) {
    if (back_off) {
      // Out of descriptors or similar: pause briefly instead of spinning.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lock.lock();
    }
    return -1;
  }
  if (open_ >= max_connections_) {
    if (!make_room()) {
      socket_io::close_socket(fd);
      return -1;
    }
    // The connection shut down ends within moments; the new one is held
    // until then, so the bound holds exactly.
    room_.wait(lock, [this] { return open_ < max_connections_; });
  }
  serial = next_serial_++;
  awaiting_head_.emplace(serial, fd);
  ++open_;
  return fd;
}

// Shuts down the connection that has waited longest for its head; its
// thread sees the end of input and closes it.
bool ConnectionPool::make_room() {
  if (awaiting_head_.empty()) return false;
  auto oldest = awaiting_head_.begin();
  socket_io::shutdown_both(oldest->second);
  awaiting_head_.erase(oldest);
  return true;
}

void ConnectionPool::head_read(std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  awaiting_head_.erase(serial);
}

}  // namespace kelvo::http
