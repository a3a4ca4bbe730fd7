// The simulator holds clients to the protocol: a request that lacks a field
// or carries a wrong one is refused, so every test that uses it checks the
// client's headers too.
#include <gtest/gtest.h>

#include "support/gateway_sim_process.h"
#include "support/http_client.h"

namespace kelvo::testkit {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

const std::string kToken = "sim_token_0123456789abcdef";

std::string wav_bytes(std::size_t data) { return "RIFF" + std::string(4, '\0') + "WAVE" + std::string(data + 32, '\0'); }

Fields upload_fields() {
  return {{"Authorization", "Bearer " + kToken}, {"Content-Type", "audio/wav"},
          {"Idempotency-Key", "0123456789abcdef0123456789abcdef"},
          {"X-Region", "beijing"}, {"X-Language", "zh"}, {"X-Trim-Head", "20.0"}, {"X-Trim-Tail", "0"},
          {"X-Source-Seconds", "620.0"}};
}

Fields without(Fields fields, const std::string& name) {
  std::erase_if(fields, [&](const auto& field) { return field.first == name; });
  return fields;
}

Fields with(Fields fields, const std::string& name, const std::string& value) {
  fields = without(fields, name);
  fields.emplace_back(name, value);
  return fields;
}

TEST(GatewaySim, RefusesUploadsThatBreakTheProtocol) {
  GatewaySim sim(GatewaySimOptions{std::nullopt, Json{{"token", kToken}}});
  const std::string wav = wav_bytes(100);
  struct Case {
    Fields fields;
    std::string body;
    int status;
  } cases[] = {
      {upload_fields(), wav, 200},
      {without(upload_fields(), "Authorization"), wav, 401},
      {with(upload_fields(), "Authorization", "Bearer other_token_0123456789"), wav, 401},
      {with(upload_fields(), "Authorization", "Basic " + kToken), wav, 401},
      {with(upload_fields(), "Content-Type", "application/json"), wav, 400},
      {without(upload_fields(), "Idempotency-Key"), wav, 400},
      {with(upload_fields(), "Idempotency-Key", "0123456789ABCDEF0123456789ABCDEF"), wav, 400},
      {without(upload_fields(), "X-Region"), wav, 400},
      {with(upload_fields(), "X-Region", "tokyo"), wav, 400},
      {without(upload_fields(), "X-Language"), wav, 400},
      {with(upload_fields(), "X-Language", "fr"), wav, 400},
      {without(upload_fields(), "X-Trim-Head"), wav, 400},
      {with(upload_fields(), "X-Trim-Tail", "thirty"), wav, 400},
      {without(upload_fields(), "X-Source-Seconds"), wav, 400},
      {upload_fields(), std::string(44, 'x'), 400},
      {upload_fields(), "RIFF" + std::string(100, 'x'), 400},
  };
  int accepted = 0;
  for (const Case& c : cases) {
    Fields fields = c.fields;
    if (c.status == 200) ++accepted;
    HttpResponse response = http_post(sim.port(), "/v1/jobs", c.body, fields);
    EXPECT_EQ(response.status, c.status) << response.body;
  }
  Json state = sim.state();
  EXPECT_EQ(state["charged"], accepted);
  EXPECT_EQ(state["refused"].size(), std::size(cases) - static_cast<std::size_t>(accepted));
}

TEST(GatewaySim, RefusesGetsWithUploadFieldsOrAWrongType) {
  GatewaySim sim;
  Fields common = {{"Authorization", "Bearer " + kToken}, {"Content-Type", "application/json"}};
  EXPECT_EQ(http_get(sim.port(), "/v1/me", common).status, 200);
  EXPECT_EQ(http_get(sim.port(), "/v1/me", with(common, "X-Region", "beijing")).status, 400);
  EXPECT_EQ(http_get(sim.port(), "/v1/me", with(common, "Content-Type", "audio/wav")).status, 400);
  EXPECT_EQ(http_get(sim.port(), "/v1/me", without(common, "Content-Type")).status, 400);
  EXPECT_EQ(http_get(sim.port(), "/v1/jobs/unknown", common).status, 404);
}

TEST(GatewaySim, SameKeyReturnsTheFirstTaskAndOtherAudioConflicts) {
  GatewaySim sim(GatewaySimOptions{std::nullopt, Json{{"statuses", {"review", "failed"}}}});
  Json first = http_post(sim.port(), "/v1/jobs", wav_bytes(100), upload_fields()).json();
  Json again = http_post(sim.port(), "/v1/jobs", wav_bytes(100), upload_fields()).json();
  EXPECT_EQ(first["id"], again["id"]);
  EXPECT_EQ(again["created"], false);
  EXPECT_EQ(http_post(sim.port(), "/v1/jobs", wav_bytes(200), upload_fields()).status, 409);
  EXPECT_EQ(sim.state()["charged"], 1);

  Fields poll = {{"Authorization", "Bearer " + kToken}, {"Content-Type", "application/json"}};
  std::string target = "/v1/jobs/" + first["id"].get<std::string>();
  EXPECT_EQ(http_get(sim.port(), target, poll).json()["status"], "review");
  EXPECT_EQ(http_get(sim.port(), target, poll).json()["status"], "failed");
  EXPECT_EQ(http_get(sim.port(), target, poll).json()["status"], "failed");
}

TEST(GatewaySim, EachNewTaskFollowsItsOwnPlan) {
  Json cues = Json::array({Json{{"start", 0.5}, {"end", 1.5}, {"text", "second"}}});
  GatewaySim sim(GatewaySimOptions{std::nullopt, Json{{"statuses", {"complete"}},
                                                      {"tasks", {Json{{"statuses", {"running", "review"}}},
                                                                 Json{{"cues", cues}}}}}});
  Fields poll = {{"Authorization", "Bearer " + kToken}, {"Content-Type", "application/json"}};
  auto status_after = [&](const std::string& key, int polls) {
    Json task = http_post(sim.port(), "/v1/jobs", wav_bytes(100), with(upload_fields(), "Idempotency-Key", key)).json();
    Json answer;
    for (int i = 0; i < polls; ++i) answer = http_get(sim.port(), "/v1/jobs/" + task["id"].get<std::string>(), poll).json();
    return answer;
  };
  EXPECT_EQ(status_after(std::string(32, 'a'), 2)["status"], "review");
  Json second = status_after(std::string(32, 'b'), 1);
  EXPECT_EQ(second["status"], "complete");
  EXPECT_EQ(second["result"]["segments"], cues);
  EXPECT_EQ(status_after(std::string(32, 'c'), 1)["result"]["segments"][0]["text"], "第一句");
}

}  // namespace
}  // namespace kelvo::testkit
