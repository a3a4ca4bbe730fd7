// The threads that accept and serve connections, and the bound on the
// connections served at once.
//
// Each thread accepts a connection and serves it itself from start to end,
// then goes back to accepting: a new connection costs neither a thread
// start nor a hand-over between threads. kKeptThreads threads are kept;
// when the last accepting thread takes a connection it starts another, and
// a thread ends after its connection while more than kKeptThreads exist
// and another is accepting.
//
// When the bound is reached, the connection that has waited longest for
// its head is shut down to make room: clients that connect and send
// nothing can never keep a fresh request from being served. When every
// connection is past its head, the new one is closed at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace kelvo::http {

class ConnectionPool;

// One admitted connection while its thread serves it. The pool closes the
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

  // Starts kKeptThreads threads accepting on `listener`. Threads are
  // detached and the pool lives as long as the process.
  ConnectionPool(int listener, std::size_t max_connections, ServeFunction serve);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The calling thread accepts and serves too, and never returns.
  [[noreturn]] void serve_forever();

 private:
  friend class ConnectionTicket;

  bool start_thread();  // requires mutex_
  void run_thread(bool permanent);
  // Accepts one connection and admits it; -1 when it was closed at once or
  // accepting failed. Requires mutex_ held (released while accepting).
  int accept_connection(std::unique_lock<std::mutex>& lock, std::uint64_t& serial);
  bool make_room();  // requires mutex_
  void head_read(std::uint64_t serial);

  const int listener_;
  const std::size_t max_connections_;
  const ServeFunction serve_;

  std::mutex mutex_;
  std::condition_variable room_;                // signalled when open_ falls
  std::map<std::uint64_t, int> awaiting_head_;  // guarded by mutex_: serial -> socket, oldest first
  std::size_t open_ = 0;                        // guarded by mutex_: admitted and not yet closed
  int accepting_ = 0;                           // guarded by mutex_: threads in accept()
  int threads_ = 0;                             // guarded by mutex_: threads started and not ended
  std::uint64_t next_serial_ = 0;               // guarded by mutex_
};

}  // namespace kelvo::http
