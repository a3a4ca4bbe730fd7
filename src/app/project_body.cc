#include "app/project_body.h"

#include <set>
#include <stdexcept>
#include <vector>

#include "common/json.h"
#include "common/json_reader.h"
#include "common/json_text.h"

namespace kelvo::app {
namespace {

enum class Kind { kObject, kArray, kString, kOther };

// Follows the body's events: the top-level object, the value of its member
// "project" (the last one, as a tree keeps it), written as json_text writes
// it in the persisted style, and what the checks need.
class ProjectWriter final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return scalar(Json(nullptr), Kind::kOther); }
  bool boolean(bool value) override { return scalar(Json(value), Kind::kOther); }
  bool number_integer(number_integer_t value) override { return scalar(Json(value), Kind::kOther); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value), Kind::kOther); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(Json(value), Kind::kOther); }
  bool string(string_t& value) override { return scalar(Json(std::move(value)), Kind::kString); }
  bool binary(binary_t&) override { return false; }  // JSON text has none

  bool start_object(std::size_t) override { return open(Kind::kObject, '{'); }
  bool start_array(std::size_t) override { return open(Kind::kArray, '['); }
  bool end_object() override { return close('}'); }
  bool end_array() override { return close(']'); }

  bool key(string_t& name) override {
    if (depth_ == 1) top_key_ = name;
    if (!capturing_) return true;
    if (open_.size() == 1 && name == "lyrics") lyrics_next_ = true;
    if (!open_.back().names.insert(name).second) repeated_name = true;
    if (!open_.back().first) text += ',';
    open_.back().first = false;
    after_key_ = true;
    append_json_text(text, Json(name), JsonStyle::kPersisted);
    text += ':';
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool top_is_object = false;
  bool has_project = false;
  bool project_is_object = false;
  bool lyrics_is_string = false;
  bool repeated_name = false;
  std::string text;

 private:
  struct Open {
    bool first = true;
    std::set<std::string> names;  // of an object
  };

  // Before every value: the start of the project, the separator before it.
  void value_starts(Kind kind) {
    if (depth_ == 0) top_is_object = kind == Kind::kObject;
    if (depth_ == 1 && top_key_ == "project") {
      capturing_ = true;
      has_project = true;
      project_is_object = kind == Kind::kObject;
      lyrics_is_string = false;
      repeated_name = false;
      text.clear();
    }
    if (lyrics_next_) lyrics_is_string = kind == Kind::kString;
    lyrics_next_ = false;
    if (!capturing_ || open_.empty()) return;
    if (!after_key_ && !open_.back().first) text += ',';
    open_.back().first = false;
    after_key_ = false;
  }

  bool scalar(const Json& value, Kind kind) {
    value_starts(kind);
    if (capturing_) {
      append_json_text(text, value, JsonStyle::kPersisted);
      if (open_.empty()) capturing_ = false;
    }
    return true;
  }

  bool open(Kind kind, char bracket) {
    value_starts(kind);
    ++depth_;
    if (capturing_) {
      text += bracket;
      open_.emplace_back();
    }
    return true;
  }

  bool close(char bracket) {
    --depth_;
    if (capturing_) {
      text += bracket;
      open_.pop_back();
      if (open_.empty()) capturing_ = false;
    }
    return true;
  }

  std::size_t depth_ = 0;       // containers open
  std::string top_key_;         // the member of the top-level object being read
  bool capturing_ = false;      // inside the project's value
  bool after_key_ = false;      // a member's name was just written
  bool lyrics_next_ = false;    // the next value is the project's "lyrics"
  std::vector<Open> open_;      // the containers open inside the project
};

}  // namespace

std::optional<std::string> project_text_of_body(std::string_view body) {
  ProjectWriter writer;
  if (!json_text_readable(body) || !Json::sax_parse(body.begin(), body.end(), &writer)) {
    throw std::runtime_error("JSON 格式无效");
  }
  if (!writer.top_is_object || !writer.has_project) throw std::runtime_error("请求格式无效");
  if (writer.repeated_name) return std::nullopt;
  if (!writer.project_is_object || !writer.lyrics_is_string) throw std::runtime_error("工程格式无效");
  return std::move(writer.text);
}

}  // namespace kelvo::app
