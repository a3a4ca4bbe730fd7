// The project of a POST /api/state body, written as its file's text straight
// from the parser's events: a large body is never held as a parsed tree,
// which takes several times the memory of its text (ten times for drafts
// whose cues carry timed words).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::app {

// The text save_project_state stores for the member "project" of `body`,
// byte for byte. Throws what reading the body and its member would:
// "JSON 格式无效" for text that is not JSON, "请求格式无效" when the body is
// not an object with "project", "工程格式无效" when the project is not an
// object whose "lyrics" is a string. nullopt for a project with a repeated
// member name (its tree keeps one of them; read it as a tree then).
std::optional<std::string> project_text_of_body(std::string_view body);

}  // namespace kelvo::app
