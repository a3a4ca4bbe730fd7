#include "server/connection_pool.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace kelvo::server {

void ConnectionTicket::head_read() { pool_.head_read(serial_); }

ConnectionPool::ConnectionPool(std::size_t max_connections, ServeFunction serve)
    : max_connections_(max_connections), serve_(std::move(serve)) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < kKeptThreads; ++i) start_thread();
}

bool ConnectionPool::start_thread() {
  try {
    std::thread([this] { run_thread(); }).detach();
    ++threads_;
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void ConnectionPool::admit(int fd, std::chrono::steady_clock::time_point accepted) {
  std::unique_lock lock(mutex_);
  if (open_ >= max_connections_) {
    if (!make_room()) {
      lock.unlock();
      ::close(fd);
      return;
    }
    // A connection that was shut down ends within moments; the new one is
    // held until then, so the bound holds exactly.
    room_.wait(lock, [this] { return open_ < max_connections_; });
  }
  const std::uint64_t serial = next_serial_++;
  queue_.push_back({fd, serial, accepted});
  awaiting_head_.emplace(serial, fd);
  ++open_;
  if (queue_.size() > static_cast<std::size_t>(idle_) && !start_thread()) {
    // No thread can be started and none is free: refuse this one now
    // rather than leave it waiting without bound.
    queue_.pop_back();
    awaiting_head_.erase(serial);
    --open_;
    lock.unlock();
    ::close(fd);
    return;
  }
  lock.unlock();
  admitted_.notify_one();
}

// Ends the connection that has waited longest for its head. One that no
// thread has taken yet is closed here; otherwise its socket is shut down
// and its thread, seeing the end of input, closes it.
bool ConnectionPool::make_room() {
  if (awaiting_head_.empty()) return false;
  auto oldest = awaiting_head_.begin();
  if (!queue_.empty() && queue_.front().serial == oldest->first) {
    ::close(queue_.front().fd);
    queue_.pop_front();
    --open_;
  } else {
    ::shutdown(oldest->second, SHUT_RDWR);
  }
  awaiting_head_.erase(oldest);
  return true;
}

void ConnectionPool::head_read(std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  awaiting_head_.erase(serial);
}

void ConnectionPool::run_thread() {
  ::pthread_setname_np(::pthread_self(), "http-connection");
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    admitted_.wait(lock, [this] { return !queue_.empty(); });
    --idle_;
    Admitted next = queue_.front();
    queue_.pop_front();
    lock.unlock();

    ConnectionTicket ticket(*this, next.fd, next.serial, next.accepted);
    serve_(ticket);

    lock.lock();
    // Removed before the close, so make_room never shuts down a number
    // that has been reused for another file.
    awaiting_head_.erase(next.serial);
    ::close(next.fd);
    --open_;
    room_.notify_one();
    // Every thread started for a busy moment ends after some connection,
    // so a quiet pool always comes back to kKeptThreads.
    if (threads_ > kKeptThreads) {
      --threads_;
      return;
    }
  }
}

}  // namespace kelvo::server
