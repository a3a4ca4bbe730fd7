// The cache record reader and the validity rules on any file content.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cache/audio_fingerprint.h"
#include "cache/cache_record.h"
#include "cache/media_identity.h"
#include "cache/result_validity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<kelvo::Json> record = kelvo::cache::record_from_text(text);
  const kelvo::Json value = record ? *record : kelvo::parse_json_or_discarded(text);
  if (value.is_discarded()) return 0;
  if (record && !kelvo::cache::valid_result((*record)["result"])) __builtin_trap();
  // The other readers of a record's members, on whatever the text holds.
  (void)kelvo::cache::has_lyrics(value);
  (void)kelvo::cache::explicitly_cleared(value);
  if (value.is_object()) {
    if (auto found = value.find("result"); found != value.end()) {
      (void)kelvo::cache::has_lyrics(*found);
      (void)kelvo::cache::explicitly_cleared(*found);
    }
    if (auto found = value.find("audioVersion"); found != value.end()) (void)kelvo::cache::media_version(*found);
    if (auto found = value.find("audioFingerprint"); found != value.end()) {
      (void)kelvo::cache::valid_audio_fingerprint(*found);
    }
  }
  return 0;
}
