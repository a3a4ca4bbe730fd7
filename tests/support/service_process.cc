/*
 * Turns the raw chunks that read_some returns into lines, the service's port and leftover text.
 * read_line and rest_of_stdout share buffered_, so bytes read past one line wait there for the
 * next call; wait_ready takes its line through read_line. Standard error does not pass through
 * this buffer but is read back from its file.
 */
#include "support/service_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "support/temp_dir.h"

namespace kelvo::testkit {

std::filesystem::path data_dir_for(const std::filesystem::path& home) {
  return home / "config" / "KelvoLyrics";
}

std::string ServiceProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer is searched before anything is read: with "a\nb" held, "a\n" is returned with its
    // line feed and "b" stays.
    auto newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline + 1);
      buffered_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    char chunk[4096];
    const long got = read_some(chunk, sizeof chunk, left);
    if (got < 0) continue;
    if (got == 0) return "";
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

int ServiceProcess::wait_ready(std::chrono::milliseconds timeout) {
  std::string line = read_line(timeout);
  const std::string prefix = "KELVO_READY ";
  if (line.rfind(prefix, 0) != 0) {
    ADD_FAILURE() << "no ready line; got '" << line << "', stderr: " << stderr_text();
    return 0;
  }
  port_ = std::atoi(line.c_str() + prefix.size());
  return port_;
}

std::string ServiceProcess::stderr_text() const {
  try {
    return read_file(stderr_path_);
  } catch (const std::exception&) {
    return "";
  }
}

// Stops at the end of output or after 100 ms of silence, so call it once the process has ended.
std::string ServiceProcess::rest_of_stdout() {
  std::string text = buffered_;
  buffered_.clear();
  char chunk[4096];
  for (;;) {
    const long got = read_some(chunk, sizeof chunk, std::chrono::milliseconds(100));
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace kelvo::testkit
