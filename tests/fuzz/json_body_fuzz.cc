// The JSON reader on any request body, and the writers on what it accepts:
// every accepted value is written in each style (the answers pass the
// public filter) and the persisted text reads back as the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json_text.h"
#include "http/public_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kelvo::Json value = kelvo::parse_json_or_discarded(text);
  if (value.is_discarded()) return 0;
  const std::string persisted = kelvo::json_text(value, kelvo::JsonStyle::kPersisted);
  if (kelvo::parse_json(persisted) != value) __builtin_trap();
  (void)kelvo::json_text(value, kelvo::JsonStyle::kHelper);
  (void)kelvo::json_text(value, kelvo::JsonStyle::kHashed);
  (void)kelvo::http::public_json_text(value);
  return 0;
}
