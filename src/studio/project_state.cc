/*
 * Loads and stores the project state as JSON; a file that cannot be opened or parsed reads as
 * null, not as an error.
 */
#include "studio/project_state.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/atomic_write.h"

namespace kelvo::studio {

Json read_project_state(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream text;
  text << in.rdbuf();
  Json value = parse_json_or_discarded(text.str());
  return value.is_discarded() ? Json(nullptr) : value;
}

// The shape is checked before anything is written, so a refused project leaves the stored file as
// it was.
void save_project_state(const std::filesystem::path& file, const Json& project) {
  if (!project.is_object() || !project.contains("lyrics") || !project["lyrics"].is_string()) {
    throw std::runtime_error("工程格式无效");
  }
  write_cache(file, project);
}

}  // namespace kelvo::studio
