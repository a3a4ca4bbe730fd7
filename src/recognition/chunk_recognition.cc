/*
 * Buys cloud recognition of a song in chunks and resumes from a checkpoint, so that work already
 * bought is used again. recognize_in_chunks turns the config into RunSettings, lets resume_state
 * accept, replace or refuse the stored state, then hands both to ChunkRun. For each chunk the run
 * reuses saved cues, polls a saved task id, or submits audio and then polls. The state is saved in
 * a fixed order: request key before upload, task id right after the answer, cues on completion.
 * Cancel and failure leave by exception, so the last save is what the next run finds.
 */
#include "recognition/chunk_recognition.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "common/cancelled.h"
#include "common/hashing.h"
#include "common/json_members.h"
#include "common/scratch_folder.h"
#include "common/whole_file.h"
#include "gateway_client/call.h"
#include "gateway_client/credentials.h"
#include "lyrics/cloud_cues.h"
#include "lyrics/lyric_records.h"
#include "media/media_tools.h"
#include "recognition/checkpoint_state.h"

namespace kelvo::recognition {
namespace {

using gateway_client::call;
using gateway_client::CallOptions;
using gateway_client::HeaderNumber;
using gateway_client::kInvalidAnswer;

constexpr const char* kRegionMissing = "请重新登录服务并选择区域。";
constexpr const char* kBadTrims = "首尾裁剪秒数无效。";
constexpr const char* kBadLanguage = "识别语言无效";
constexpr const char* kOtherIdentity = "此歌曲还有原账号或区域的任务，请使用原配置继续。";
constexpr const char* kTooShort = "音频不足首尾裁剪时长，请在云端账号中减小裁剪秒数。";
constexpr const char* kFailedChunk = "原任务失败且额度已退回，请手动点击识别重试。";
constexpr const char* kUnderReview = "提交结果待管理员核对，已保留原任务，不会重复扣费提交。";
constexpr const char* kTaskFailed = "识别失败，分钟已退回。请查看后台失败原因；处理后可手动重新识别，不会自动重复提交。";
constexpr const char* kStillRunning = "任务仍在处理中，已保存编号，请稍后继续。";
constexpr const char* kUploading = "正在上传音频到识别服务";
constexpr const char* kRecognizing = "云端识别中";

constexpr std::chrono::seconds kPollDeadline{1800};
constexpr std::chrono::seconds kPollPeriod{1};
// The wait between polls is cut into slices so a cancel is seen promptly.
constexpr std::chrono::milliseconds kCancelSlice{100};

// The settings a run's tasks are bought under.
struct RunSettings {
  std::string base_url;
  double head_trim = 0;
  double tail_trim = 0;
  Json identity;
};

// Missing or null gives the fallback, while a value of another type gives empty text that the
// caller's list of choices rejects: a region of 5 ends as kRegionMissing, not as beijing.
std::string text_setting(const Json& config, const char* name, const char* fallback) {
  if (config.contains(name) && config[name].is_string()) return config[name].get<std::string>();
  if (config.contains(name) && !config[name].is_null()) return {};  // present but not text: never a valid choice
  return fallback;
}

// A trim as a double: a JSON number or numeric text; anything else fails.
double trim_setting(const Json& config, const char* name, double fallback) {
  // Only a missing member takes the fallback; an explicit null stays NAN and fails below, unlike
  // in text_setting.
  if (!config.contains(name)) return fallback;
  const Json& value = config[name];
  double trim = NAN;
  if (value.is_number()) {
    trim = value.get<double>();
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    char* end = nullptr;
    trim = std::strtod(text.c_str(), &end);
    while (end != nullptr && *end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
    // Trailing spaces have been skipped by now, so "20 " reads as 20, while "20s" stops at the s
    // and becomes NAN.
    if (text.empty() || end == nullptr || *end != '\0') trim = NAN;
  }
  if (!std::isfinite(trim) || trim < 0 || trim > 600) throw std::runtime_error(kBadTrims);
  return trim;
}

RunSettings run_settings(const Json& config, const std::string& fingerprint) {
  RunSettings settings;
  settings.base_url = gateway_client::credentials(config).base_url;
  std::string region = text_setting(config, "region", "beijing");
  bool customer = flag_or(config, "customerId", false);
  if ((region != "beijing" && region != "singapore") || !customer) throw std::runtime_error(kRegionMissing);
  settings.head_trim = trim_setting(config, "trimHead", 20);
  settings.tail_trim = trim_setting(config, "trimTail", 30);
  std::string language = text_setting(config, "language", "zh");
  if (language != "zh" && language != "yue" && language != "en" && language != "auto") {
    throw std::runtime_error(kBadLanguage);
  }
  // resume_state compares this array as a whole, so a change in any of the seven values makes a
  // stored checkpoint foreign. The language must stay last, because the older form is built by
  // dropping the last element.
  settings.identity = Json::array({settings.base_url, config["customerId"], region, fingerprint, settings.head_trim,
                                   settings.tail_trim, language});
  return settings;
}

// The resume state for `settings`: the stored one when it was bought under
// the same settings, a fresh one when there is none or the stored one is
// finished under other settings.
Json resume_state(Json state, const RunSettings& settings) {
  if (!state.empty()) {
    const Json& identity = settings.identity;
    Json older_identity(identity.begin(), std::prev(identity.end()));  // written before the language was recorded
    if (state.value("identity", Json()) == older_identity) state["identity"] = identity;
    if (state.value("identity", Json()) != identity) {
      // Unfinished work under other settings stops the run, since dropping it would forget tasks
      // that may be paid for; only a stored `complete` of exactly true lets it be replaced.
      if (state.value("complete", Json()) != Json(true)) throw std::runtime_error(kOtherIdentity);
      state = Json::object();
    }
  }
  if (state.empty()) state = Json{{"identity", settings.identity}, {"chunks", Json::object()}};
  if (!state.contains("chunks")) state["chunks"] = Json::object();
  return state;
}

std::string task_id_of(const Json& record) {
  if (record.contains("taskId") && record["taskId"].is_string()) return record["taskId"].get<std::string>();
  return {};
}

// Sum of header numbers: an integer while every part is one.
HeaderNumber plus(const HeaderNumber& a, const HeaderNumber& b) {
  if (std::holds_alternative<std::int64_t>(a) && std::holds_alternative<std::int64_t>(b)) {
    return std::get<std::int64_t>(a) + std::get<std::int64_t>(b);
  }
  auto as_double = [](const HeaderNumber& n) {
    return std::visit([](auto v) { return static_cast<double>(v); }, n);
  };
  return as_double(a) + as_double(b);
}

std::string read_bytes(const std::filesystem::path& path) {
  std::optional<std::string> bytes = read_whole_file(path);
  if (!bytes) throw std::runtime_error(media::kChunkFailed);
  return std::move(*bytes);
}

void check_times(const Json& record) {
  for (const char* name : {"start", "end"}) {
    if (!number_member(record, name)) throw std::runtime_error(kInvalidAnswer);
  }
}

// The task's cues moved onto the song's timeline, every other field kept.
Json song_cues(const Json& answer, double offset) {
  // A complete task without a result or segments counts as having no cues: the empty list is
  // stored and the chunk is finished.
  Json segments = Json::array();
  if (answer.contains("result") && answer["result"].is_object() && answer["result"].contains("segments")) {
    segments = answer["result"]["segments"];
  }
  if (!segments.is_array()) throw std::runtime_error(kInvalidAnswer);
  Json cues = Json::array();
  for (const Json& segment : segments) {
    if (!segment.is_object() || !segment.contains("text") || !segment["text"].is_string()) {
      throw std::runtime_error(kInvalidAnswer);
    }
    // Times are checked before the shift, for the segment and for each of its words. One bad entry
    // rejects the whole answer, so a partial cue list is never stored.
    check_times(segment);
    if (segment.contains("words") && !segment["words"].is_null()) {
      if (!segment["words"].is_array()) throw std::runtime_error(kInvalidAnswer);
      for (const Json& word : segment["words"]) {
        if (!word.is_object()) throw std::runtime_error(kInvalidAnswer);
        check_times(word);
      }
    }
    cues.push_back(lyrics::shifted_cue(segment, offset));
  }
  return cues;
}

// One run of the loop over one checkpoint. Every save writes the whole state.
class ChunkRun {
 public:
  // Keeps references to its arguments, so they must outlive the run; recognize_in_chunks builds
  // and runs it in one expression.
  ChunkRun(const std::filesystem::path& path, const Json& config, ChunkProgress& progress,
           const std::filesystem::path& checkpoint, const SaveCheckpoint& save, bool force, const OnPartial& on_partial)
      : path_(path), config_(config), progress_(progress), checkpoint_(checkpoint), save_(save), force_(force),
        on_partial_(on_partial) {}

  Json run(Json state, const RunSettings& settings) {
    state_ = std::move(state);
    settings_ = settings;
    duration_ = media::duration_of(path_.string());
    progress_.set_duration(duration_);
    double upload = duration_ - settings_.head_trim - settings_.tail_trim;
    if (upload <= 0.1) throw std::runtime_error(kTooShort);

    Json cues = Json::array();
    // With 1300 seconds and trims of 20 and 30, upload is 1250 and count is 3: offsets 20, 620 and
    // 1220 with lengths 600, 600 and 50.
    auto count = static_cast<std::int64_t>(std::ceil(upload / CHUNK_SECONDS));
    for (std::int64_t i = 0; i < count; ++i) {
      check_cancel();
      double offset = settings_.head_trim + static_cast<double>(CHUNK_SECONDS * i);
      double rest = upload - static_cast<double>(CHUNK_SECONDS * i);
      HeaderNumber length = rest >= CHUNK_SECONDS ? HeaderNumber{std::int64_t{CHUNK_SECONDS}} : HeaderNumber{rest};
      double seconds = std::min<double>(CHUNK_SECONDS, rest);
      const Json& chunk_cues = chunk(i, offset, length, seconds);
      for (const Json& cue : chunk_cues) cues.push_back(cue);
      report(cues, offset + seconds);
    }
    // Set only after the last chunk; once a checkpoint carries this mark, resume_state may replace
    // it under other settings.
    state_["complete"] = true;
    save();
    return lyrics::_finish_cloud_cues(cues);
  }

 private:
  void save() { save_(checkpoint_, state_); }

  bool cancelled() const { return progress_.cancelled(); }
  void check_cancel() const {
    if (cancelled()) throw Cancelled();
  }

  // An existing record is left alone, so its request key survives a restart; only a chunk without
  // a record gets a new key.
  Json& record(std::int64_t index) {
    Json& chunks = state_["chunks"];
    std::string key = std::to_string(index);
    if (!chunks.contains(key)) chunks[key] = Json{{"requestKey", uuid4_hex()}};
    return chunks[key];
  }

  // The chunk's cues on the song's timeline, bought, polled or reused.
  const Json& chunk(std::int64_t index, double offset, const HeaderNumber& length, double seconds) {
    // The key reaches the checkpoint before anything is uploaded, so a run that dies during the
    // upload repeats the request under the same key.
    record(index);
    save();
    std::string key = std::to_string(index);
    if (flag_or(state_["chunks"][key], "failed", false)) {
      if (!force_ || progress_.automatic()) throw std::runtime_error(kFailedChunk);
      // The whole record is replaced, which drops the old task id and the failed flag; the fresh
      // key makes the next submit a new request.
      state_["chunks"][key] = Json{{"requestKey", uuid4_hex()}};
      save();
    }
    Json& chunk_record = state_["chunks"][key];
    if (!chunk_record.contains("cues")) {
      if (task_id_of(chunk_record).empty()) submit(chunk_record, index, offset, length, seconds);
      poll(chunk_record, offset);
    }
    if (!chunk_record["cues"].is_array()) throw std::runtime_error(kBadChunkRecord);
    return chunk_record["cues"];
  }

  // Requires: the record's request key already saved.
  void submit(Json& chunk_record, std::int64_t index, double offset, const HeaderNumber& length, double seconds) {
    // Inventing a key here could buy the chunk a second time, so a record without one stops the
    // run.
    if (!chunk_record.contains("requestKey") || !chunk_record["requestKey"].is_string()) {
      throw std::runtime_error(kBadChunkRecord);
    }
    CallOptions options;
    options.request_key = chunk_record["requestKey"].get<std::string>();
    options.cancelled = [this] { return cancelled(); };
    // The first chunk carries the head trim and the last one the tail trim, so the source seconds
    // add up to the song: for 1300 seconds with trims of 20 and 30 they are 620, 600 and 80.
    options.trim_head = index == 0 ? HeaderNumber{settings_.head_trim} : HeaderNumber{std::int64_t{0}};
    bool reaches_end = offset + seconds >= duration_ - settings_.tail_trim - 0.001;
    options.trim_tail = reaches_end ? HeaderNumber{settings_.tail_trim} : HeaderNumber{std::int64_t{0}};
    options.source_seconds = plus(plus(length, options.trim_head), options.trim_tail);
    Json answer;
    {
      ScratchFolder folder(kChunkScratch);
      std::filesystem::path wav = folder.path() / "audio.wav";
      media::decode_chunk(path_.string(), wav.string(), offset, seconds, options.cancelled);
      progress_.set_message(kUploading);
      options.audio = read_bytes(wav);
      answer = call(config_, "POST", "/v1/jobs", options);
    }
    // Without a usable id nothing new is saved: the record keeps its request key, and the next run
    // submits again under the same one.
    if (!answer.is_object() || !answer.contains("id") || !answer["id"].is_string() ||
        answer["id"].get_ref<const std::string&>().empty()) {
      throw std::runtime_error(kInvalidAnswer);
    }
    // Saved before the first poll, so a run cut short from here on resumes by polling, not by
    // uploading.
    chunk_record["taskId"] = answer["id"];
    save();
  }

  void poll(Json& chunk_record, double offset) {
    std::string route = "/v1/jobs/" + task_id_of(chunk_record);
    CallOptions options;
    options.cancelled = [this] { return cancelled(); };
    auto deadline = std::chrono::steady_clock::now() + kPollDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      check_cancel();
      Json answer = call(config_, "GET", route, options);
      progress_.set_message(kRecognizing);
      if (!answer.is_object()) throw std::runtime_error(kInvalidAnswer);
      Json status = answer.value("status", Json());
      // Review leaves the record as it is, so the next run polls the same task.
      if (status == "review") throw std::runtime_error(kUnderReview);
      if (status == "failed") {
        // The flag is saved before the throw, because chunk() reads it on the next run to decide
        // whether buying again is allowed.
        chunk_record["failed"] = true;
        save();
        throw std::runtime_error(kTaskFailed);
      }
      if (status == "complete") {
        // song_cues throws before anything is assigned, so a malformed answer leaves the task id
        // in place for another poll.
        chunk_record["cues"] = song_cues(answer, offset);
        save();
        return;
      }
      wait_before_next_poll(deadline);
    }
    throw std::runtime_error(kStillRunning);
  }

  void wait_before_next_poll(std::chrono::steady_clock::time_point deadline) const {
    // The wait is capped at the deadline, so the last one adds no full period. A cancel only ends
    // the wait; the throw is left to check_cancel in poll().
    auto until = std::min(std::chrono::steady_clock::now() + kPollPeriod, deadline);
    while (std::chrono::steady_clock::now() < until && !cancelled()) std::this_thread::sleep_for(kCancelSlice);
  }

  void report(const Json& cues, double covered) {
    // Stops at 95 even when the covered seconds reach the full duration, leaving the rest to the
    // caller's completion. 210 of 240 seconds give 83.125, so 83.
    auto percent = static_cast<std::int64_t>(std::floor(covered / duration_ * 95));
    progress_.set_covered(percent, covered);
    if (on_partial_) on_partial_(lyrics::_finish_cloud_cues(cues), covered);
  }

  const std::filesystem::path& path_;
  const Json& config_;
  ChunkProgress& progress_;
  const std::filesystem::path& checkpoint_;
  const SaveCheckpoint& save_;
  const bool force_;
  const OnPartial& on_partial_;
  Json state_;
  RunSettings settings_;
  double duration_ = 0;
};

}  // namespace

Json recognize_in_chunks(const std::filesystem::path& path, const Json& config, ChunkProgress& progress,
                         const std::filesystem::path& checkpoint, const ReadCheckpoint& read_checkpoint,
                         const SaveCheckpoint& save_checkpoint, const std::string& fingerprint, bool force,
                         const OnPartial& on_partial) {
  RunSettings settings = run_settings(config, fingerprint);
  Json state = resume_state(recognition::_checkpoint_state(checkpoint, read_checkpoint), settings);
  return ChunkRun(path, config, progress, checkpoint, save_checkpoint, force, on_partial).run(std::move(state), settings);
}

}  // namespace kelvo::recognition
