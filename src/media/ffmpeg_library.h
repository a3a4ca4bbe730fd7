// FFmpeg's libavutil, libavcodec and libavformat loaded at run time, so the
// program starts and works (without fingerprints) where they are missing.
// Only the functions the demuxer uses are bound.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace kelvo::media {

struct FfmpegApi {
  decltype(&::avformat_open_input) avformat_open_input;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info;
  decltype(&::avformat_close_input) avformat_close_input;
  decltype(&::av_read_frame) av_read_frame;
  decltype(&::av_packet_alloc) av_packet_alloc;
  decltype(&::av_packet_free) av_packet_free;
  decltype(&::av_packet_unref) av_packet_unref;
  decltype(&::av_packet_get_side_data) av_packet_get_side_data;
  decltype(&::avcodec_find_decoder) avcodec_find_decoder;
  decltype(&::av_channel_layout_describe) av_channel_layout_describe;
  decltype(&::av_log_set_level) av_log_set_level;
};

// The library file names tried, in load order (avutil, avcodec, avformat).
std::vector<std::string> default_ffmpeg_library_names();

// Loads the three libraries by name and binds the functions; nullptr when a
// library or function is missing or a major version differs from the one
// this program was built against. The result of the first call with the
// default names is kept for the life of the process.
const FfmpegApi* load_ffmpeg(const std::vector<std::string>& names);
const FfmpegApi* ffmpeg_api();

}  // namespace kelvo::media
