/*
 * Reads and replaces the stored project as one JSON file: a failed read yields null, while a save
 * checks the project before it writes, so a refused one leaves the file alone.
 */
#include "app/project_state.h"

#include <stdexcept>

#include "app/project_body.h"
#include "common/atomic_write.h"
#include "common/unreadable_file.h"
#include "common/whole_file.h"

namespace kelvo::app {

Json read_project_state(const std::filesystem::path& file) {
  std::optional<std::string> text = read_whole_file(file);
  if (!text) return nullptr;
  Json value = parse_json_or_discarded(*text);
  return value.is_discarded() ? Json(nullptr) : value;
}

void keep_unreadable_project_state(const std::filesystem::path& file) {
  // An absent file also reads as nullopt, so without this test it would be taken for an unreadable
  // one.
  if (!file_present(file)) return;
  std::optional<std::string> text = read_whole_file(file);
  if (!text || parse_json_or_discarded(*text).is_discarded()) keep_unreadable_aside(file);
}

void save_project_state_of_body(const std::filesystem::path& file, std::string_view body) {
  std::optional<std::string> text = project_text_of_body(body);
  // No text means a repeated member name, which only a parsed tree settles.
  if (!text) {
    Json parsed = parse_json(body);
    return save_project_state(file, parsed.at("project"));
  }
  write_cache_text(file, *text);
}

void save_project_state(const std::filesystem::path& file, const Json& project) {
  // The order matters: the const operator[] must not be used on a missing member.
  if (!project.is_object() || !project.contains("lyrics") || !project["lyrics"].is_string()) {
    throw std::runtime_error("工程格式无效");
  }
  write_cache(file, project);
}

}  // namespace kelvo::app
