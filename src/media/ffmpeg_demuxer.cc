// The audio demuxer over FFmpeg's libraries loaded at run time.
#include <numeric>
#include <stdexcept>

#include "media/audio_demuxer.h"
#include "media/ffmpeg_library.h"

namespace kelvo::media {
namespace {

// Keeps FFmpeg's "no timestamp" marker from entering arithmetic as a huge negative number. Zero
// and other negative times are real values and pass through.
std::optional<std::int64_t> timestamp(std::int64_t value) {
  if (value == AV_NOPTS_VALUE) return std::nullopt;
  return value;
}

// 2/90000 becomes 1/45000. The gcd of 0/0 is 0, so that value skips the division and is returned
// unchanged.
Rational lowest_terms(AVRational value) {
  std::int64_t num = value.num;
  std::int64_t den = value.den;
  std::int64_t divisor = std::gcd(num, den);
  if (divisor > 1) {
    num /= divisor;
    den /= divisor;
  }
  return {num, den};
}

// Owns the context and the packet. The constructor fills file_ once, and next_packet() then moves
// forward through the file. The function table is only referenced, so it must outlive the object.
class FfmpegDemuxer final : public AudioDemuxer {
 public:
  FfmpegDemuxer(const FfmpegApi& api, const std::string& path) : api_(api) {
    // The "file:" protocol: a name that looks like another protocol's URL
    // ("concat:", "http:") is still only a local file.
    const std::string url = "file:" + path;
    if (api_.avformat_open_input(&context_, url.c_str(), nullptr, nullptr) < 0) {
      // avformat_open_input has already freed the context when it fails.
      context_ = nullptr;
      throw std::runtime_error("cannot open media");
    }
    try {
      // Probing comes before describe_streams() because some containers reveal their stream
      // parameters only in the packets.
      if (api_.avformat_find_stream_info(context_, nullptr) < 0) throw std::runtime_error("cannot probe media");
      describe_streams();
      packet_ = api_.av_packet_alloc();
      if (packet_ == nullptr) throw std::runtime_error("out of memory");
    } catch (...) {
      // A constructor that throws gets no destructor call, so the context is closed by hand. The
      // packet needs no release here, as its allocation is the last step that can fail.
      api_.avformat_close_input(&context_);
      throw;
    }
  }

  ~FfmpegDemuxer() override {
    if (packet_ != nullptr) api_.av_packet_free(&packet_);
    if (context_ != nullptr) api_.avformat_close_input(&context_);
  }

  const DemuxedFile& file() const override { return file_; }

  bool next_packet(PacketView& view) override {
    for (;;) {
      // Releases the packet of the previous call, or one just skipped, before the next read
      // overwrites its references.
      api_.av_packet_unref(packet_);
      int rc = api_.av_read_frame(context_, packet_);
      if (rc == AVERROR_EOF) return false;
      if (rc < 0) throw std::runtime_error("demux error");
      // Discard flags were set only on the streams known at opening, and a stream can appear
      // later, so packets are still filtered here.
      if (packet_->stream_index != file_.audio.index) continue;
      fill_view(view);
      return true;
    }
  }

 private:
  void describe_streams() {
    // The container's start is in microseconds (AV_TIME_BASE), unlike the stream times, which
    // count in the stream's own time base.
    file_.container_start = timestamp(context_->start_time);
    for (unsigned i = 0; i < context_->nb_streams; ++i) {
      AVStream* stream = context_->streams[i];
      const AVCodecParameters* params = stream->codecpar;
      if (params->codec_type == AVMEDIA_TYPE_AUDIO) {
        ++file_.audio_streams;
        if (file_.audio_streams == 1) describe_audio(stream);
      } else if (params->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        // Cover art is presented as a video stream with the attached picture flag, so a song with
        // a cover does not count as having video.
        file_.has_plain_video = true;
      }
    }
    // Only the audio stream's packets are read; the demuxer drops the rest.
    for (unsigned i = 0; i < context_->nb_streams; ++i) {
      if (static_cast<int>(i) != file_.audio.index) context_->streams[i]->discard = AVDISCARD_ALL;
    }
  }

  void describe_audio(AVStream* stream) {
    const AVCodecParameters* params = stream->codecpar;
    AudioStreamInfo& audio = file_.audio;
    audio.index = stream->index;
    // This is the decoder's name, which can differ from the codec's: MP3 is commonly decoded by
    // "mp3float". Without a decoder the field keeps its default.
    if (const AVCodec* decoder = api_.avcodec_find_decoder(params->codec_id); decoder && decoder->name) {
      audio.codec_name = decoder->name;
    }
    audio.sample_rate = params->sample_rate;
    audio.channels = params->ch_layout.nb_channels;
    char layout[256] = {};
    if (api_.av_channel_layout_describe(&params->ch_layout, layout, sizeof layout) >= 0) audio.layout = layout;
    // Extradata is binary and may contain zero bytes, so it is copied by size.
    if (params->extradata != nullptr && params->extradata_size > 0) {
      audio.extradata.assign(reinterpret_cast<const char*>(params->extradata), params->extradata_size);
    }
    audio.time_base = lowest_terms(stream->time_base);
    // Start and duration count ticks of time_base: at 1/44100, a start of 1,105 is about 25 ms.
    audio.start = timestamp(stream->start_time);
    audio.duration = timestamp(stream->duration);
  }

  // The string views built here point into memory held by packet_, which the next call of
  // next_packet() releases.
  void fill_view(PacketView& view) {
    const AVStream* stream = context_->streams[packet_->stream_index];
    view.stream_index = packet_->stream_index;
    view.stream_is_audio = stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    // av_read_frame gives packets in their stream's time base.
    view.time_base = lowest_terms(stream->time_base);
    view.payload = std::string_view(reinterpret_cast<const char*>(packet_->data), packet_->data ? packet_->size : 0);
    view.corrupt = (packet_->flags & AV_PKT_FLAG_CORRUPT) != 0;
    view.pts = timestamp(packet_->pts);
    view.dts = timestamp(packet_->dts);
    // FFmpeg gives an unknown packet duration as 0 and not as the marker, so it arrives as zero
    // and not as empty.
    view.duration = timestamp(packet_->duration);
    view.side_data_available = true;
    // Each kind is found by its position in side_data, so this order must match what the readers
    // of the view expect.
    const AVPacketSideDataType kinds[kSideDataKinds] = {AV_PKT_DATA_SKIP_SAMPLES, AV_PKT_DATA_NEW_EXTRADATA,
                                                        AV_PKT_DATA_PARAM_CHANGE};
    for (int kind = 0; kind < kSideDataKinds; ++kind) {
      size_t size = 0;
      const uint8_t* data = api_.av_packet_get_side_data(packet_, kinds[kind], &size);
      view.side_data[kind] = data ? std::string_view(reinterpret_cast<const char*>(data), size) : std::string_view();
    }
  }

  const FfmpegApi& api_;
  AVFormatContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  DemuxedFile file_;
};

}  // namespace

bool ffmpeg_available() { return ffmpeg_api() != nullptr; }

// Missing libraries give nullptr, while a file that cannot be opened or probed throws, so callers
// can tell the two apart.
std::unique_ptr<AudioDemuxer> open_ffmpeg_demuxer(const std::string& path) {
  const FfmpegApi* api = ffmpeg_api();
  if (api == nullptr) return nullptr;
  return std::make_unique<FfmpegDemuxer>(*api, path);
}

}  // namespace kelvo::media
