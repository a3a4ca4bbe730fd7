// A child process of the Windows tests with pipes on its standard input and
// output; lines are read on a thread of their own.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::wintest {

class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& program, const std::vector<std::wstring>& arguments);
  ~ChildProcess();  // ends the process and waits for it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void write_line(const std::string& line);
  // The next line without its line feed; empty when the output ended or
  // nothing came within `limit` (a guard against hanging, never a pass condition).
  std::string next_line(std::chrono::milliseconds limit = std::chrono::seconds(30));
  DWORD pid() const { return process_.dwProcessId; }

 private:
  void read_output();

  PROCESS_INFORMATION process_{};
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable line_ready_;
  std::deque<std::string> lines_;  // guarded by mutex_
  bool ended_ = false;             // guarded by mutex_
};

// The folder of the running test executable, where every test program lies.
std::filesystem::path program_folder();

}  // namespace kelvo::wintest
