// Runs an external probe tool and returns what it printed, or nothing.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kelvo::performance {

inline constexpr std::size_t kCommandMaxCharacters = 65536;

// Starts argv directly (no shell) with standard error discarded and waits at
// most `timeout`; a child still running then is killed. Standard output is
// decoded as UTF-8 with replacement, "\r\n" and "\r" read as "\n", cut to
// its first 65536 characters and trimmed. A failure to start, the time-out
// or any exit status other than 0 gives an empty text: probes never fail.
std::string command(const std::vector<std::string>& argv,
                    std::chrono::milliseconds timeout = std::chrono::seconds(3));

// The decoding, cut and trim of `command`, on the raw bytes of the output.
std::string command_output_text(std::string_view raw);

}  // namespace kelvo::performance
