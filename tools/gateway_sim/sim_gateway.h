// The simulated gateway's behaviour, apart from any socket: one request in,
// one answer out, under one lock. Documented for users in sim_main.cc.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace kelvo::gateway_sim {

struct SimRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool control_allowed = false;  // the control routes answer on the plain port only
};

struct SimAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  double delay_seconds = 0;  // slept before answering (or before dropping)
  bool drop = false;         // close the connection without an answer
};

class Gateway {
 public:
  explicit Gateway(Json script);
  SimAnswer handle(const SimRequest& request);
  // Seconds to wait before reading the body of a request whose head is
  // `method` `target`: the next of the script's "uploadHolds" for an upload,
  // else 0. Each hold is used once.
  double upload_hold(const std::string& method, const std::string& target);

 private:
  struct Task {
    std::string id;
    std::string idempotency_key;
    std::string audio_sha256;
    std::vector<std::string> statuses;  // the poll sequence; the last repeats
    std::size_t polls = 0;
    Json cues;
    Json upload;  // the upload headers it was created with
  };

  // Requires: mutex_ held.
  SimAnswer control(const SimRequest& request);
  SimAnswer protocol(const SimRequest& request);
  std::optional<std::string> refusal(const SimRequest& request, const std::string& route) const;
  std::optional<Json> next_override(const std::string& route);
  SimAnswer me();
  SimAnswer submit(const SimRequest& request, bool& created);
  SimAnswer poll(const std::string& id);
  void log(const SimRequest& request, const std::string& route, int status);
  Json state() const;

  std::mutex mutex_;
  Json script_;                                        // guarded by mutex_
  std::map<std::string, Task> tasks_;                  // guarded by mutex_; by id
  std::map<std::string, std::string> by_key_;          // guarded by mutex_; Idempotency-Key -> id
  std::vector<std::string> task_order_;                // guarded by mutex_
  int charged_ = 0;                                    // guarded by mutex_
  Json requests_ = Json::array();                      // guarded by mutex_
  Json refused_ = Json::array();                       // guarded by mutex_
  std::map<std::string, std::size_t> overrides_used_;  // guarded by mutex_; route -> count consumed
  std::size_t holds_used_ = 0;                         // guarded by mutex_
};

}  // namespace kelvo::gateway_sim
