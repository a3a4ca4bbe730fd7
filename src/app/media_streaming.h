// Byte-range streaming of a registered media file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/handler.h"

namespace kelvo::app {

// What a Range header asks of a file of `size` bytes. Only a leading
// "bytes=F-" or "bytes=F-L" counts (plain ASCII digits, lower-case unit);
// anything else, a suffix range included, is treated as no range, and of a
// list only the first range counts.
struct RangePlan {
  int status = 200;         // 200, 206, or 416 (nothing can be served)
  std::uint64_t start = 0;  // first byte
  std::uint64_t length = 0; // bytes to send
};
RangePlan plan_range(std::optional<std::string_view> header, std::uint64_t size);

// Answers the file at `path` whole or one range from the descriptor that
// was opened and checked to be a regular file: the system copies it to the
// socket where it can, otherwise one block of at most 1 MiB at a time. A client that leaves mid-way ends the
// request quietly. Throws, before anything is sent, when `path` does not
// lead to a regular file that can be opened (a FIFO or a device is never
// read).
void stream_file(Handler& handler, const std::string& path);

}  // namespace kelvo::app
