// Starting a thread the system may refuse.
//
// std::thread's constructor (and std::async's) throws std::system_error when
// the system refuses a thread (a process count or memory limit), and an
// exception nobody catches ends the process. Every thread the service starts
// on demand starts here, so a refusal costs only the connection or the task
// that wanted the thread: it arrives as ThreadRefused, whose text tells the
// user what happened, and which routes answer 503.
#pragma once

#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace kelvo {

class ThreadRefused : public std::runtime_error {
 public:
  ThreadRefused() : std::runtime_error("系统资源不足，暂时无法开始新的任务，请稍后再试") {}
};

// A new thread (std::thread or std::jthread) running `function`; throws
// ThreadRefused when the system refuses it.
template <typename Thread = std::thread, typename Function>
Thread start_thread(Function&& function) {
  try {
    return Thread(std::forward<Function>(function));
  } catch (const std::system_error&) {
    throw ThreadRefused();
  }
}

}  // namespace kelvo
