// The cache record reader and the validity rules on any file content.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lyrics/cache_record.h"
#include "lyrics/result_validity.h"
#include "media/audio_fingerprint.h"
#include "media/media_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<kelvo::Json> record = kelvo::lyrics::record_from_text(text);
  const kelvo::Json value = record ? *record : kelvo::parse_json_or_discarded(text);
  if (value.is_discarded()) return 0;
  if (record && !kelvo::lyrics::valid_result((*record)["result"])) __builtin_trap();
  // The other readers of a record's members, on whatever the text holds.
  (void)kelvo::lyrics::has_lyrics(value);
  (void)kelvo::lyrics::explicitly_cleared(value);
  if (value.is_object()) {
    if (auto found = value.find("result"); found != value.end()) {
      (void)kelvo::lyrics::has_lyrics(*found);
      (void)kelvo::lyrics::explicitly_cleared(*found);
    }
    if (auto found = value.find("audioVersion"); found != value.end()) (void)kelvo::media::media_version(*found);
    if (auto found = value.find("audioFingerprint"); found != value.end()) {
      (void)kelvo::media::valid_audio_fingerprint(*found);
    }
  }
  return 0;
}
