#include "app/media_streaming.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "common/regular_file.h"
#include "http/static_files.h"

namespace kelvo::app {
namespace {

// Leading ASCII digits as a number, saturating (a position past every file
// needs no exact value); nullopt when there is no digit.
std::optional<std::uint64_t> read_digits(std::string_view& text) {
  std::size_t count = 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  while (count < text.size() && text[count] >= '0' && text[count] <= '9') {
    const unsigned digit = static_cast<unsigned>(text[count] - '0');
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    ++count;
  }
  text.remove_prefix(count);
  if (count == 0) return std::nullopt;
  return value;
}

struct RequestedRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

std::optional<RequestedRange> parse_range(std::string_view header) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::nullopt;
  header.remove_prefix(kUnit.size());
  std::optional<std::uint64_t> first = read_digits(header);
  if (!first || !header.starts_with('-')) return std::nullopt;
  header.remove_prefix(1);
  RequestedRange range{*first, read_digits(header)};
  return range;  // whatever follows is ignored
}

}  // namespace

RangePlan plan_range(std::optional<std::string_view> header, std::uint64_t size) {
  std::optional<RequestedRange> range = header ? parse_range(*header) : std::nullopt;
  if (!range) return {200, 0, size};
  if (range->first >= size || (range->last && *range->last < range->first)) return {416, 0, 0};
  const std::uint64_t end = range->last ? std::min(size - 1, *range->last) : size - 1;
  return {206, range->first, end - range->first + 1};
}

void stream_file(Handler& handler, const std::string& path) {
  // Only a regular file is ever read, the one that was opened and checked:
  // a FIFO or device put at the path would never end (or never start).
  std::optional<RegularFile> file = RegularFile::open(path);
  if (!file) throw std::runtime_error("media file cannot be opened");
  const std::uint64_t size = file->size();
  const RangePlan plan = plan_range(handler.request().header("Range"), size);
  if (plan.status == 416) {
    handler.send_head(416, {{"Content-Range", "bytes */" + std::to_string(size)}});
    return;
  }
  http::Headers headers = {{"Content-Type", http::content_type_for(path)},
                             {"Accept-Ranges", "bytes"},
                             {"Content-Length", std::to_string(plan.length)}};
  if (plan.status == 206) {
    headers.emplace_back("Content-Range", "bytes " + std::to_string(plan.start) + "-" +
                                              std::to_string(plan.start + plan.length - 1) + "/" +
                                              std::to_string(size));
  }
  try {
    handler.send_head(plan.status, headers);
    // Fewer bytes go out when the file shrank since it was measured: the
    // answer then simply ends short.
    handler.connection().send_file(*file, plan.start, plan.length);
  } catch (const http::ClientGone&) {
    // The player closed the connection (a seek, say): nothing more to do.
  }
}

}  // namespace kelvo::app
