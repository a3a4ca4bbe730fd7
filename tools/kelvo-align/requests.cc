/*
 * Turns one request line into one answer line by looking up the named operation in a fixed table
 * and calling the matching alignment function. The line is parsed, its operation and argument list
 * are checked, and the table entry converts positional JSON arguments to the types its function
 * takes, then packs the outcome back into JSON. Bad input is reported by throwing at whatever
 * depth it is found; the outermost function catches it and turns the message into an error reply.
 */
#include "requests.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>

#include "alignment/alignment.h"
#include "common/json_text.h"

namespace kelvo::align_tool {

namespace {

using namespace kelvo::alignment;

// The positional arguments of one request.
class Arguments {
 public:
  explicit Arguments(const Json& args) : args_(args) {}

  // The argument, null when not given.
  const Json& at(std::size_t index) const {
    // Static so that the returned reference stays valid after the call. A missing argument and an
    // explicit null look the same to callers.
    static const Json kNull;
    return index < args_.size() ? args_[index] : kNull;
  }
  std::string text(std::size_t index) const {
    const Json& value = at(index);
    if (!value.is_string()) fail(index, "a string");
    return value.get<std::string>();
  }
  double number(std::size_t index) const {
    const Json& value = at(index);
    if (!value.is_number()) fail(index, "a number");
    return value.get<double>();
  }
  // Audio bounds: anything but a number disables the repair, as in the library.
  double bound(std::size_t index) const {
    const Json& value = at(index);
    return value.is_number() ? value.get<double>() : std::numeric_limits<double>::quiet_NaN();
  }
  // Missing or null means no value, but any other non-number still fails in number(), unlike
  // bound(), which accepts it.
  std::optional<double> optional_number(std::size_t index) const {
    if (at(index).is_null()) return std::nullopt;
    return number(index);
  }
  std::size_t index(std::size_t index) const {
    const Json& value = at(index);
    // The second test admits non-negative values stored as signed integers. Both -1 and 2.0 are
    // refused, the latter because it is held as floating point.
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
      fail(index, "a non-negative integer");
    }
    return value.get<std::size_t>();
  }

 private:
  // Messages count from one: with "args": ["a"], text(1) sees null and reports "argument 2 must be
  // a string".
  [[noreturn]] static void fail(std::size_t index, const char* what) {
    throw std::invalid_argument("argument " + std::to_string(index + 1) + " must be " + what);
  }
  // Only a reference, so the argument array must outlive this object.
  const Json& args_;
};

EdgeSide side_of(const std::string& name) {
  if (name == "prefix") return EdgeSide::kPrefix;
  if (name == "suffix") return EdgeSide::kSuffix;
  throw std::invalid_argument("direction must be \"prefix\" or \"suffix\"");
}

// Json::array is explicit because a bare braced list becomes an object when both elements are
// two-item arrays that begin with a string.
Json pair(Json first, Json second) { return Json::array({std::move(first), std::move(second)}); }

using Operation = std::function<Json(const Arguments&)>;

// Built on the first call and then shared. Keys are matched exactly, including case and leading
// underscores.
const std::map<std::string, Operation, std::less<>>& operations() {
  static const std::map<std::string, Operation, std::less<>> table = {
      {"ALIGNMENT_VERSION", [](const Arguments&) { return Json(ALIGNMENT_VERSION); }},
      {"normal_chars",
       [](const Arguments& args) {
         Json result = Json::array();
         for (const auto& c : normal_chars(std::string_view(args.text(0)))) {
           result.push_back(Json::array({c.position, encode_utf8(c.letter)}));
         }
         return result;
       }},
      {"matching_blocks",
       [](const Arguments& args) {
         Json result = Json::array();
         // Both texts are decoded first, so positions and sizes count decoded units, not UTF-8
         // bytes.
         for (const auto& b : matching_blocks(decode_utf8_lossy(args.text(0)), decode_utf8_lossy(args.text(1)))) {
           result.push_back(Json::array({b.a_start, b.b_start, b.size}));
         }
         return result;
       }},
      {"matching_ratio",
       [](const Arguments& args) {
         return Json(matching_ratio(decode_utf8_lossy(args.text(0)), decode_utf8_lossy(args.text(1))));
       }},
      {"stitch_cues", [](const Arguments& args) { return stitch_cues(args.at(0)); }},
      {"aligned_words",
       [](const Arguments& args) {
         // Arguments read through at() reach the library unchecked, null included. C++ leaves the
         // evaluation order of call arguments open, so when several are bad, which one is reported
         // is not fixed.
         AlignedWords result = aligned_words(args.text(0), args.at(1), args.number(2), args.number(3));
         return pair(std::move(result.words), result.coverage);
       }},
      {"reference_text", [](const Arguments& args) { return Json(reference_text(args.text(0), args.text(1))); }},
      {"phrase_ranges",
       [](const Arguments& args) {
         Json result = Json::array();
         for (const auto& p : phrase_ranges(args.text(0), args.at(1))) result.push_back(Json::array({p.begin, p.end}));
         return result;
       }},
      {"segment_words",
       [](const Arguments& args) {
         return segment_words(args.text(0), args.at(1), args.number(2), args.number(3), args.number(4));
       }},
      {"_manual_word_time", [](const Arguments& args) { return Json(_manual_word_time(args.at(0))); }},
      {"_acoustic_chars", [](const Arguments& args) { return _acoustic_chars(args.at(0)); }},
      {"_suspect_estimated_edges",
       [](const Arguments& args) {
         Json result = Json::array();
         for (const auto& e : _suspect_estimated_edges(args.at(0))) {
           // Same order as arguments 2 to 5 of _matching_edge_evidence, so keep the two in step.
           result.push_back(Json::array({e.run_begin, e.run_end, e.anchor, edge_name(e.side)}));
         }
         return result;
       }},
      {"_edge_evidence_span",
       [](const Arguments& args) {
         auto span = _edge_evidence_span(args.at(0), args.bound(1), args.bound(2));
         // Finding no span is a successful answer with a null result, not an error.
         return span ? pair(span->first, span->second) : Json();
       }},
      {"_matching_edge_evidence",
       [](const Arguments& args) {
         SuspectEdge edge{args.index(1), args.index(2), args.index(3), side_of(args.text(4))};
         auto matched = _matching_edge_evidence(args.at(0), edge, args.at(5), args.bound(6), args.bound(7));
         return matched ? *matched : Json();
       }},
      {"repair_estimated_edges",
       [](const Arguments& args) {
         RepairedWords result = repair_estimated_edges(args.at(0), args.bound(1), args.bound(2), args.at(3));
         return pair(std::move(result.words), std::move(result.repairs));
       }},
      {"repair_estimated_cue",
       [](const Arguments& args) {
         // Bounds are stricter here than in repair_estimated_edges: a string is an error instead
         // of becoming NaN.
         RepairedCue result =
             repair_estimated_cue(args.at(0), args.optional_number(1), args.optional_number(2), args.at(3));
         return pair(std::move(result.cue), std::move(result.repairs));
       }},
  };
  return table;
}

Json run(const Json& request) {
  if (!request.is_object()) throw std::invalid_argument("a request must be a JSON object");
  const Json* op = kelvo::member(request, "op");
  if (op == nullptr || !op->is_string()) throw std::invalid_argument("\"op\" must name an operation");
  const Json* args = kelvo::member(request, "args");
  static const Json kNoArgs = Json::array();
  if (args != nullptr && !args->is_array()) throw std::invalid_argument("\"args\" must be an array");
  auto found = operations().find(op->get<std::string>());
  if (found == operations().end()) throw std::invalid_argument("unknown operation: " + op->get<std::string>());
  // Surplus arguments are ignored, since no entry checks the count. The array lives inside the
  // request or in kNoArgs, so it outlasts the call.
  return found->second(Arguments(args == nullptr ? kNoArgs : *args));
}

}  // namespace

std::string answer(std::string_view request_line) {
  Json reply;
  try {
    reply = Json{{"result", run(parse_json(request_line))}};
  } catch (const std::exception& error) {
    reply = Json{{"error", error.what()}};
  }
  // Writing the reply is guarded separately because a result can be computed and still fail to
  // serialize; that failure then becomes the error reply.
  try {
    return json_text(reply, JsonStyle::kPersisted);
  } catch (const std::exception& error) {
    return json_text(Json{{"error", error.what()}}, JsonStyle::kPersisted);
  }
}

}  // namespace kelvo::align_tool
