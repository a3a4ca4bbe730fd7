// The Windows command line of a child process: each argument quoted as the
// C runtime reads it back, so no argument can split or merge with another.
#pragma once

#include <string>

namespace kelvo {

// Appends `argument` to `line` in the C runtime's quoting (quotes only when
// it is empty or holds white space or a quote).
void append_quoted_argument(std::wstring& line, const std::wstring& argument);

}  // namespace kelvo
