// The system calls of the HTTP server's sockets, one file per system
// (socket_io_posix.cc, socket_io_win32.cc). Sockets travel as int: on
// Windows a SOCKET is a kernel handle, whose value fits in 32 bits.
// Every wait has a deadline; no call here blocks without one except
// accept_connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvo {
class RegularFile;
}

namespace kelvo::http::socket_io {

using Clock = std::chrono::steady_clock;

enum class Wait { kReadable, kWritable };

// Waits for `what` on `socket` until `deadline`; false on time-out or error.
bool wait_until(int socket, Wait what, Clock::time_point deadline);

// Receives what is there (up to `size` bytes), waiting until `deadline` for
// the first byte. 0 when the peer closed, -1 on time-out or error.
long receive(int socket, char* data, std::size_t size, Clock::time_point deadline);

// Sends `first` then `second`, waiting at most `stall` for the peer to take
// more each time it takes nothing. `more_follows`: the bytes leave with the
// next send where the system allows it. False when the peer has gone or
// stalled.
bool send_all(int socket, std::string_view first, std::string_view second, bool more_follows,
              std::chrono::seconds stall);

// Sends `bytes` at once without waiting; true when all of them were taken.
bool send_now(int socket, std::string_view bytes);

// What a look at the socket without waiting tells of the peer.
struct PeerState {
  bool gone = false;           // reset or error
  bool stream_ended = false;   // the peer has shut down its sending side
};
PeerState look_at_peer(int socket);

// While held, the socket sends only full segments (the head of an answer
// rides with its first file bytes); releasing it sends what is left at
// once. Without the hold, every acknowledgement that comes back while a
// file streams pushes out the partly filled segment at the tail (small
// writes go without delay on these sockets), and the file leaves in about
// twice as many segments. Nothing where the system has no such option.
void hold_partial_segments(int socket, bool hold);

// The operations every wait here relies on: no call on it blocks.
void make_nonblocking(int socket);
void shutdown_sending(int socket);
void shutdown_both(int socket);
void close_socket(int socket);

// Accepts one connection (no delay on small writes, never inherited by
// child processes); -1 when accepting failed, with `back_off` set when the
// failure may repeat at once (out of descriptors).
int accept_connection(int listener, bool& back_off);

// Readies the listening socket: it hands over a connection only once its
// first bytes came, where the system allows it, and no child process
// inherits it.
void prepare_listener(int listener);

// Sockets and files this process may hold open at once; nullopt when the
// system sets no such bound.
std::optional<std::size_t> open_file_limit();

enum class FileSend { kDone, kUnsupported, kClientGone };

// Sends `length` bytes of `file` from `offset` without copying them
// through this process, adding the count moved to `sent`. kUnsupported
// when the system (or the file's file system) cannot: the caller then
// copies the rest itself. kDone also when the file ended early.
FileSend send_file_region(int socket, const RegularFile& file, std::uint64_t offset, std::uint64_t length,
                          std::uint64_t& sent, std::chrono::seconds stall);

}  // namespace kelvo::http::socket_io
