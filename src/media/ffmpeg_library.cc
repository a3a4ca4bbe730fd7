/*
 * Opens the three FFmpeg libraries, compares their major versions with this build's headers and
 * fills a table of function pointers. load_ffmpeg() returns either a complete table or nullptr, so
 * whoever holds one can call each entry without a null check. ffmpeg_api() makes the attempt once
 * per process and repeats the result, a failure included.
 */
#include "media/ffmpeg_library.h"

#include <memory>
#include <mutex>

#include "media/shared_library.h"

namespace kelvo::media {
namespace {

// The pointer type comes from the target, which the headers declare. The symbol itself carries no
// type, so nothing here can notice a different signature.
template <typename Fn>
bool bind(void* library, const char* name, Fn& target) {
  target = reinterpret_cast<Fn>(shared_library_symbol(library, name));
  return target != nullptr;
}

}  // namespace

std::vector<std::string> default_ffmpeg_library_names() {
  return {shared_library_name("avutil", LIBAVUTIL_VERSION_MAJOR), shared_library_name("avcodec", LIBAVCODEC_VERSION_MAJOR),
          shared_library_name("avformat", LIBAVFORMAT_VERSION_MAJOR)};
}

const FfmpegApi* load_ffmpeg(const std::vector<std::string>& names) {
  if (names.size() != 3) return nullptr;
  void* handles[3] = {};
  // avutil is opened first because the other two depend on it.
  for (int i = 0; i < 3; ++i) {
    handles[i] = open_shared_library(names[i]);
    if (handles[i] == nullptr) return nullptr;  // libraries stay loaded: harmless
  }
  void* avutil = handles[0];
  void* avcodec = handles[1];
  void* avformat = handles[2];

  // The structures are read with this build's headers: the majors must match.
  using VersionFn = unsigned (*)();
  VersionFn versions[3] = {};
  if (!bind(avutil, "avutil_version", versions[0]) || !bind(avcodec, "avcodec_version", versions[1]) ||
      !bind(avformat, "avformat_version", versions[2])) {
    return nullptr;
  }
  // FFmpeg packs a version as major, minor and micro in 16, 8 and 8 bits: 61.3.100 is 0x3D0364,
  // and shifting by 16 leaves 61. Minor differences are accepted.
  if (versions[0]() >> 16 != LIBAVUTIL_VERSION_MAJOR || versions[1]() >> 16 != LIBAVCODEC_VERSION_MAJOR ||
      versions[2]() >> 16 != LIBAVFORMAT_VERSION_MAJOR) {
    return nullptr;
  }

  auto api = std::make_unique<FfmpegApi>();
  bool ok = bind(avformat, "avformat_open_input", api->avformat_open_input) &&
            bind(avformat, "avformat_find_stream_info", api->avformat_find_stream_info) &&
            bind(avformat, "avformat_close_input", api->avformat_close_input) &&
            bind(avformat, "av_read_frame", api->av_read_frame) &&
            bind(avcodec, "av_packet_alloc", api->av_packet_alloc) &&
            bind(avcodec, "av_packet_free", api->av_packet_free) &&
            bind(avcodec, "av_packet_unref", api->av_packet_unref) &&
            bind(avcodec, "av_packet_get_side_data", api->av_packet_get_side_data) &&
            bind(avcodec, "avcodec_find_decoder", api->avcodec_find_decoder) &&
            bind(avutil, "av_channel_layout_describe", api->av_channel_layout_describe) &&
            bind(avutil, "av_log_set_level", api->av_log_set_level);
  if (!ok) return nullptr;
  // The service writes nothing but its ready line: silence FFmpeg's log.
  api->av_log_set_level(AV_LOG_QUIET);
  return api.release();  // lives as long as the process
}

const FfmpegApi* ffmpeg_api() {
  // Threads that make the first call together wait for a single load, as the language initializes
  // a local static once.
  static const FfmpegApi* api = load_ffmpeg(default_ffmpeg_library_names());
  return api;
}

}  // namespace kelvo::media
