// kelvo-align: reads one JSON request per line from standard input and
// writes one answer line per request, for trying lyrics by hand and for
// black-box checks of the alignment library.
//
//   {"op": "reference_text", "args": ["我爱你中国", "[00:01.00]我爱你中国啊"]}
//   -> {"result":"我爱你中国啊"}
#include <iostream>
#include <string>

#include "requests.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::cout << kelvo::align_tool::answer(line) << '\n' << std::flush;
  }
  return 0;
}
