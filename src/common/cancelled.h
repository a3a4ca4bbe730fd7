// The recognition's cancellation: raised where a job's cancel flag is seen
// (media tools, cloud recognition, the gateway client) and turned into a
// cancelled job by the runner and the repair job. It is not a message
// failure: callers tell it apart from every other failure by its type.
#pragma once

#include <stdexcept>

namespace kelvo {

class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("cancelled") {}
};

}  // namespace kelvo
