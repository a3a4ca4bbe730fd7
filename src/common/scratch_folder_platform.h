// What each system's scratch folder file provides to the shared part
// (scratch_folder.cc).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kelvo {

// A process as it can be told apart from any other that had or will have
// its pid: its start time (clock ticks since boot on Linux, the creation
// time on Windows; 0 where the system cannot say).
struct ProcessMark {
  std::uint64_t pid = 0;
  std::uint64_t start = 0;
};

ProcessMark own_process_mark();

// "kelvo-<purpose>-<pid>-<start>-" of this process: what a scratch
// folder's name starts with (shared part).
std::string scratch_folder_name_start(const std::string& purpose);

// Whether the process `mark` names still runs (by its pid alone when its
// start is 0).
bool is_running(const ProcessMark& mark);

// Whether `entry` is a folder (not a link to one) that this user owns.
bool is_own_plain_folder(const std::filesystem::path& entry);

}  // namespace kelvo
