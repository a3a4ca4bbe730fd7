#include <algorithm>
#include <memory>

#include "common/regular_file.h"
#include "http/http_types.h"

namespace kelvo::http {

std::uint64_t Connection::send_file(const RegularFile& file, std::uint64_t offset, std::uint64_t length) {
  const auto block_size = static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 1, kFileBlockBytes));
  std::unique_ptr<char[]> block(new char[block_size]);
  std::uint64_t sent = 0;
  while (sent < length) {
    // Each block is read just before it is sent, so a file that shrinks
    // meanwhile ends the copy at its new end.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, length - sent));
    const std::size_t got = file.read_at(offset + sent, block.get(), want);
    if (got == 0) break;
    send_data(std::string_view(block.get(), got));
    sent += got;
  }
  return sent;
}

}  // namespace kelvo::http
