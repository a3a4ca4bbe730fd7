// The floor under the library's start-up: open, read and parse every cache
// record of a folder in one loop on one thread, nothing else. The names are
// listed before the clock starts.
//
//   bench_library_record_floor <cache folder> [rounds]
// prints the median time of one pass in milliseconds and the records parsed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"

namespace {

// Parsed records that are JSON objects, so the parse cannot be skipped.
std::size_t parse_all(const std::vector<std::string>& files) {
  std::size_t objects = 0;
  std::string text;
  char buffer[16384];
  for (const std::string& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    text.clear();
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    const kelvo::Json record = kelvo::Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (record.is_object()) ++objects;
  }
  return objects;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <cache folder> [rounds]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<std::string> files;
  for (const auto& item : std::filesystem::directory_iterator(argv[1])) {
    if (item.path().extension() == ".json") files.push_back(item.path().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<double> times;
  std::size_t objects = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto began = std::chrono::steady_clock::now();
    objects = parse_all(files);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f %zu\n", times[times.size() / 2], objects);
  return 0;
}
