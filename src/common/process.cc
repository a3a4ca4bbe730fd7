// The command runner shared by both systems' child processes.
#include <algorithm>

#include "common/process.h"

namespace kelvo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kStopPoll{150};

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          std::size_t max_output) {
  ProcessOptions options;
  options.argv = argv;
  // The empty function means nobody asks to stop, so each wait may last until the deadline.
  return run_command(std::move(options), timeout, max_output, {});
}

CommandResult run_command(ProcessOptions options, std::chrono::milliseconds timeout, std::size_t max_output,
                          const std::function<bool()>& stop) {
  options.out = {StreamMode::kPipe, {}};
  ChildProcess child(options);
  CommandResult result;
  const auto deadline = Clock::now() + timeout;
  auto time_left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  };
  // Waits at most until the deadline, and at most one poll period when
  // someone may ask to stop.
  auto next_wait = [&] { return stop ? std::min(time_left(), kStopPoll) : time_left(); };
  char buffer[65536];
  for (;;) {
    if (stop && stop()) {
      result.stopped = true;
      child.kill();
      break;
    }
    if (time_left().count() <= 0) {
      result.timed_out = true;
      child.kill();
      break;
    }
    // The time left can fall below zero after the check above, and on POSIX a negative timeout
    // would make poll wait without end.
    std::optional<std::size_t> got = child.read_output(buffer, sizeof buffer, std::max(next_wait(), std::chrono::milliseconds(0)));
    if (!got) continue;
    if (*got == 0) break;
    // With max_output 100 and 90 bytes held, room is 10: a read of 30 keeps 10 and sets truncated.
    // Reading goes on, so the child does not block on a full pipe.
    std::size_t room = max_output - std::min(max_output, result.output.size());
    if (*got > room) result.truncated = true;
    result.output.append(buffer, std::min(*got, room));
  }
  // A child may close its output and run on, so the deadline and stop still apply after end of
  // stream.
  while (!result.timed_out && !result.stopped && !child.wait_for(std::max(next_wait(), std::chrono::milliseconds(0)))) {
    if (stop && stop()) {
      result.stopped = true;
      child.kill();
    } else if (time_left().count() <= 0) {
      result.timed_out = true;
      child.kill();
    }
  }
  // Gives the status again if the child was already reaped; on POSIX, death by SIGKILL reads -9.
  result.exit_code = child.wait();
  return result;
}

}  // namespace kelvo
