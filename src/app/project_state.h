// The user interface's project state "studio-project-v3.json".
#pragma once

#include <filesystem>
#include <string_view>

#include "common/json.h"

namespace kelvo::app {

// The stored value, or null when the file is missing, unreadable or not JSON.
Json read_project_state(const std::filesystem::path& file);

// Stores `project` as it came; throws "工程格式无效" unless it is an object
// whose member `lyrics` is a string. The stored file is untouched on failure.
// At start: a project state file that cannot be read or is not JSON is kept
// aside (common/unreadable_file.h), so that the next save, which replaces
// the file whole, cannot destroy it. The read answers null for it either way.
void keep_unreadable_project_state(const std::filesystem::path& file);

void save_project_state(const std::filesystem::path& file, const Json& project);

// Stores the member "project" of a POST /api/state body as save_project_state
// stores it, without holding the body as a tree (project_body.h); throws as
// reading the body and its member, then save_project_state, would.
void save_project_state_of_body(const std::filesystem::path& file, std::string_view body);

}  // namespace kelvo::app
