/*
 * Starts a program with pipes for its input and output and hands its output over line by line. A
 * reader thread splits the bytes into lines_ and wakes next_line, both under mutex_; ended_ tells
 * a waiter that no more will come. Shutdown follows a chain: ending the process breaks the output
 * pipe, which ends the reader, and only then is that pipe's handle closed.
 */
#include "child_process.h"

#include <stdexcept>

namespace kelvo::wintest {

std::filesystem::path program_folder() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return std::filesystem::path(path).parent_path();
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::wstring>& arguments) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_input = nullptr;
  HANDLE child_output = nullptr;
  if (!CreatePipe(&child_input, &input_, &inherit, 0) || !CreatePipe(&output_, &child_output, &inherit, 0)) {
    throw std::runtime_error("pipes could not be made");
  }
  // Our ends stay in this process.
  SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);

  std::wstring command = L"\"" + program.wstring() + L"\"";
  for (const std::wstring& argument : arguments) command += L" \"" + argument + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_input;
  startup.hStdOutput = child_output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process_);
  // With the child's write end still open here, ReadFile would never report the end and the
  // destructor would hang in join.
  CloseHandle(child_input);
  CloseHandle(child_output);
  if (!started) throw std::runtime_error("could not start " + program.string());
  // Started last, when the pipe is ready and the mutex and queue that the thread uses exist.
  reader_ = std::thread([this] { read_output(); });
}

ChildProcess::~ChildProcess() {
  TerminateProcess(process_.hProcess, 0);
  WaitForSingleObject(process_.hProcess, INFINITE);
  CloseHandle(input_);
  reader_.join();
  CloseHandle(output_);
  CloseHandle(process_.hProcess);
  CloseHandle(process_.hThread);
}

void ChildProcess::write_line(const std::string& line) {
  const std::string bytes = line + "\n";
  DWORD written = 0;
  WriteFile(input_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void ChildProcess::read_output() {
  std::string partial;
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(output_, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (DWORD i = 0; i < count; ++i) {
      if (buffer[i] == '\n') {
        // Looks at partial, not at the buffer, so a carriage return that arrived in an earlier
        // chunk is removed too.
        if (!partial.empty() && partial.back() == '\r') partial.pop_back();
        lines_.push_back(std::move(partial));
        // A moved-from string has no specified content, so it is emptied before reuse.
        partial.clear();
        line_ready_.notify_all();
      } else {
        partial.push_back(buffer[i]);
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  line_ready_.notify_all();
}

std::string ChildProcess::next_line(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  line_ready_.wait_for(lock, limit, [&] { return !lines_.empty() || ended_; });
  // Lines queued before the end are still handed out after ended_ is set.
  if (lines_.empty()) return "";
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

}  // namespace kelvo::wintest
