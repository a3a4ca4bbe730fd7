#pragma once

#include <string>

#include "common/json.h"
#include "common/json_text.h"

namespace kelvo::http {

// A copy of `value` with internal members removed or masked at every depth:
// performance and model-usage members dropped, model names shown as the
// generic service names. Applied to every JSON answer.
Json public_metadata(const Json& value);

// The HTTP answer text of public_metadata(value), written without a copy.
std::string public_json_text(const Json& value);

// The filter behind public_json_text, for answers written piece by piece.
const JsonMemberFilter& public_member_filter();

}  // namespace kelvo::http
