// Prints the font report as one JSON document: of the installed fonts, or
// of the font files given as arguments.
//   kelvo-fonts [--files] [file...]
// --files prints the font file list instead.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/json_text.h"
#include "fonts/font_files.h"
#include "fonts/font_inventory.h"

int main(int argc, char** argv) {
  bool list_files = false;
  std::vector<std::filesystem::path> given;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--files") == 0) list_files = true;
    else given.emplace_back(argv[i]);
  }
  const auto files = given.empty() ? kelvo::fonts::font_files() : given;
  kelvo::Json out;
  if (list_files) {
    out = kelvo::Json::array();
    for (const auto& file : files) out.push_back(file.string());
  } else {
    out = kelvo::fonts::font_report(files);
  }
  std::printf("%s\n", kelvo::json_text(out, kelvo::JsonStyle::kPersisted).c_str());
  return 0;
}
