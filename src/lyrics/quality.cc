/*
 * Maps a requested quality to one of three names and lowers it for realtime jobs;
 * effective_quality normalizes first, so an invalid value throws there too, whether or not the job
 * is realtime.
 */
#include "lyrics/quality.h"

#include <stdexcept>

namespace kelvo::lyrics {

std::string normalize_quality(const Json& quality) {
  if (quality.is_null()) return "balanced";
  if (!quality.is_string()) throw std::runtime_error(kQualityInvalid);
  const std::string& name = quality.get_ref<const std::string&>();
  if (name.empty() || name == "review") return "balanced";
  if (name == "fast" || name == "balanced" || name == "precise") return name;
  throw std::runtime_error(kQualityInvalid);
}

std::string effective_quality(const Json& quality, bool realtime) {
  const std::string normal = normalize_quality(quality);
  return realtime && normal == "precise" ? "balanced" : normal;
}

}  // namespace kelvo::lyrics
