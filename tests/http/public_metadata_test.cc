/*
 * Pins how a filter removes some keys from a JSON value and masks others, at whatever depth they
 * sit. The first tests look at the filtered copy, the last one at the function that gives text
 * directly, which must equal filtering first and writing afterwards. The tests share no state.
 */
#include "http/public_metadata.h"

#include <gtest/gtest.h>

#include "common/json_text.h"

namespace kelvo::http {
namespace {

TEST(PublicMetadata, DropsAndMasksAtEveryDepthWithoutChangingTheInput) {
  const Json input = parse_json(R"({
    "id": "j1", "model": {"name": "secret-model"}, "performance": {"cpu": 1},
    "result": {"cloudCheckpointName": "x.cloud.json", "asrModel": "m", "cloudModel": "c",
               "cues": [{"text": "词", "modelsUsed": ["a"], "primaryModelLabel": ["b"]}]},
    "list": [{"primaryModelsUsed": 1, "cloudModelLabel": null, "keep": 2}]
  })");
  const Json before = input;
  const Json output = public_metadata(input);
  EXPECT_EQ(input, before);
  // A masked key gets its fixed text whatever it held: an object for model, an array for
  // primaryModelLabel, null for cloudModelLabel. Removed keys leave no trace, and the others keep
  // their order.
  EXPECT_EQ(json_text(output, JsonStyle::kPersisted),
            R"({"id":"j1","model":"云端识别","result":{"asrModel":"云端识别","cloudModel":"lyrics-service",)"
            R"("cues":[{"text":"词","primaryModelLabel":"云端识别"}]},"list":[{"cloudModelLabel":"云端识别","keep":2}]})");
}

TEST(PublicMetadata, ScalarsAndArraysPassUnchanged) {
  EXPECT_EQ(public_metadata(Json(3)), Json(3));
  // Filtering goes by key, so the plain string "model" in an array stays.
  EXPECT_EQ(public_metadata(Json::array({1, "model"})), Json::array({1, "model"}));
  EXPECT_EQ(public_metadata(Json(nullptr)), Json(nullptr));
}

}  // namespace
}  // namespace kelvo::http

namespace kelvo::http {
namespace {

TEST(PublicJsonText, EqualsTheTextOfTheFilteredCopy) {
  const Json input = parse_json(R"({"a": [{"model": {"x": 1}, "performance": 2, "keep": "歌"}], "cloudModel": null,
                                    "modelsUsed": [], "n": 1.0, "nested": {"asrModel": 1, "b": {"cloudCheckpointName": "c"}}})");
  EXPECT_EQ(public_json_text(input), json_text(public_metadata(input), JsonStyle::kHttp));
  EXPECT_EQ(public_json_text(Json::array({1, "model"})), "[1, \"model\"]");
}

}  // namespace
}  // namespace kelvo::http
