// The threads that serve accepted connections, and the bound on the
// connections served at once.
//
// Each connection is served by one thread from start to end; a thread that
// has finished waits for the next connection instead of ending, so a new
// connection costs a hand-over rather than a thread start. kKeptThreads
// threads are kept; more are started when every thread is busy, and end
// after a connection while more than kKeptThreads exist.
//
// When the bound is reached, the connection that has waited longest for
// its head is ended to make room: clients that connect and send nothing
// can never keep a fresh request from being served. When every connection
// is past its head, the new one is closed at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace kelvo::server {

class ConnectionPool;

// One admitted connection while a thread serves it. The pool closes the
// socket after the serve function returns.
class ConnectionTicket {
 public:
  int fd() const { return fd_; }
  std::chrono::steady_clock::time_point accepted() const { return accepted_; }
  // The head has been read (or given up on): the connection may no longer
  // be shut down to make room.
  void head_read();

 private:
  friend class ConnectionPool;
  ConnectionTicket(ConnectionPool& pool, int fd, std::uint64_t serial, std::chrono::steady_clock::time_point accepted)
      : pool_(pool), fd_(fd), serial_(serial), accepted_(accepted) {}
  ConnectionPool& pool_;
  int fd_;
  std::uint64_t serial_;
  std::chrono::steady_clock::time_point accepted_;
};

class ConnectionPool {
 public:
  static constexpr int kKeptThreads = 16;

  using ServeFunction = std::function<void(ConnectionTicket&)>;

  // Starts kKeptThreads idle threads. Threads are detached and the pool
  // lives as long as the process.
  ConnectionPool(std::size_t max_connections, ServeFunction serve);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Takes an accepted socket: hands it to a thread, or closes it at once
  // when the bound is reached and no connection can make room.
  void admit(int fd, std::chrono::steady_clock::time_point accepted);

 private:
  friend class ConnectionTicket;
  struct Admitted {
    int fd;
    std::uint64_t serial;
    std::chrono::steady_clock::time_point accepted;
  };

  bool start_thread();  // requires mutex_
  void run_thread();
  bool make_room();  // requires mutex_
  void head_read(std::uint64_t serial);

  const std::size_t max_connections_;
  const ServeFunction serve_;

  std::mutex mutex_;
  std::condition_variable admitted_;      // signalled when queue_ grows
  std::condition_variable room_;          // signalled when open_ falls
  std::deque<Admitted> queue_;            // guarded by mutex_: admitted, no thread yet
  std::map<std::uint64_t, int> awaiting_head_;  // guarded by mutex_: serial -> socket, oldest first
  std::size_t open_ = 0;                  // guarded by mutex_: admitted and not yet closed
  int idle_ = 0;                          // guarded by mutex_: threads waiting on admitted_
  int threads_ = 0;                       // guarded by mutex_: threads started and not ended
  std::uint64_t next_serial_ = 0;         // guarded by mutex_
};

}  // namespace kelvo::server
