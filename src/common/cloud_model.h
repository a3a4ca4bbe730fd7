// The one recognition model the service offers: its name on the wire and in
// checkpoint file names, and the label users see for every model.
#pragma once

namespace kelvo {

inline constexpr const char* CLOUD_MODEL = "lyrics-service";
inline constexpr const char* CLOUD_MODEL_LABEL = "云端识别";

}  // namespace kelvo
