// Prints, for each path given, one JSON line
// {"path": ..., "identity": <media identity record or null>,
//  "fingerprint": <audio fingerprint or null>}.
#include <cstdio>
#include <string>

#include "common/json_text.h"
#include "media/audio_fingerprint.h"
#include "media/media_identity.h"

int main(int argc, char** argv) {
  using kelvo::Json;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    Json identity = nullptr;
    Json fingerprint = nullptr;
    try {
      kelvo::media::MediaIdentity found = kelvo::media::media_identity(path);
      identity = found.to_json();
      fingerprint = kelvo::media::audio_fingerprint(path, found.version());
    } catch (const std::exception&) {
      // A file that cannot be queried has neither.
    }
    const Json line = {{"path", path}, {"identity", identity}, {"fingerprint", fingerprint}};
    std::printf("%s\n", kelvo::json_text(line, kelvo::JsonStyle::kHttp).c_str());
  }
  return 0;
}
