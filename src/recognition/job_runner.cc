/*
 * Carries out two kinds of job, recognising a whole song and repairing a short clip, and reports
 * both through the Job record. run_job works in its caller's thread, publishes previews as chunks
 * arrive and commits the result to the library. A repair starts in admit_repair, which checks the
 * request, queues the job and starts a thread for run_repair_job; its cues stay in the job and are
 * not committed here. Both turn Cancelled and standard exceptions into a final status.
 * Recognition, decoding and probing go through deps_, and threads_mutex_ guards the list of repair
 * threads.
 */
#include "recognition/job_runner.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "alignment/text.h"
#include "common/atomic_write.h"
#include "common/cancelled.h"
#include "common/hashing.h"
#include "common/json_members.h"
#include "common/number_text.h"
#include "common/scratch_folder.h"
#include "common/thread_start.h"
#include "common/whole_file.h"
#include "gateway_client/credentials.h"
#include "library/library_json.h"
#include "library/song_library.h"
#include "lyrics/lyric_records.h"
#include "lyrics/lyric_text.h"
#include "lyrics/quality.h"
#include "media/media_tools.h"
#include "recognition/chunk_recognition.h"
#include "recognition/queue.h"
#include "recognition/song_recognition.h"

namespace kelvo::recognition {
namespace {


constexpr const char* kSpanInvalid = "补识别需选择原音频内不超过60秒的片段。";

std::int64_t review_count(const Json& cues) {
  std::int64_t count = 0;
  for (const Json& cue : cues) count += is_true(cue, "review");
  return count;
}

// Takes a number or numeric text, with trailing blanks allowed: "12.5 " gives 12.5, while "12s"
// and empty text fail. Text such as "nan" passes here, and repair_bounds refuses it.
double span_value(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    const char* begin = text.c_str();
    char* end = nullptr;
    const double parsed = std::strtod(begin, &end);
    while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
    if (end != begin && end && *end == '\0') return parsed;
  }
  throw std::runtime_error(kSpanInvalid);
}

// Song recognition (checkpoint base name) and the chunk loop itself (clip
// repairs, their own checkpoint file).
Json recognize_song(const std::string& path, const Json& config, Job& job, const std::filesystem::path& checkpoint,
                    const ReadCheckpoint& read, const SaveCheckpoint& save, const std::string& fingerprint, bool force,
                    const OnPartial& on_partial) {
  return recognition::recognize(path, config, job, checkpoint, read, save, fingerprint, force, on_partial);
}

Json recognize_clip(const std::string& path, const Json& config, Job& job, const std::filesystem::path& checkpoint,
                    const ReadCheckpoint& read, const SaveCheckpoint& save, const std::string& fingerprint, bool force,
                    const OnPartial& on_partial) {
  return recognition::recognize_in_chunks(path, config, job, checkpoint, read, save, fingerprint, force, on_partial);
}

}  // namespace

RunnerDeps default_runner_deps() {
  RunnerDeps deps;
  deps.recognize_song = recognize_song;
  deps.recognize_clip = recognize_clip;
  deps.duration_of = media::duration_of;
  deps.decode_chunk = media::decode_chunk;
  deps.check_credentials = [](const Json& cloud) { gateway_client::credentials(cloud); };
  return deps;
}

// Null stands for a missing file as well as for text that does not parse, so the value alone
// cannot tell the two apart.
Json read_checkpoint(const std::filesystem::path& file) {
  std::optional<std::string> text = read_whole_file(file);
  if (!text) return nullptr;
  // The parser rejects byte sequences that are not UTF-8.
  Json parsed = parse_json_or_discarded(*text);
  return parsed.is_discarded() ? Json(nullptr) : parsed;
}

std::pair<double, double> repair_bounds(const Json& start_value, const Json& end_value, const Json& duration_value) {
  const double start = span_value(start_value);
  const double end = span_value(end_value);
  const double duration = span_value(duration_value);
  // The end may pass the duration by 0.001 for rounding and is cut back on return: with 200
  // seconds, an end of 200.0005 becomes 200. The length has no such slack, so 10 to 70 passes and
  // 10 to 70.5 fails.
  if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(duration) || !(0 <= start) || !(start < end) ||
      !(end <= duration + 0.001) || !(end - start <= 60)) {
    throw std::runtime_error(kSpanInvalid);
  }
  return {start, std::min(end, duration)};
}

JobRunner::JobRunner(library::SongLibrary& library, Queue& queue, std::filesystem::path cache_dir,
                     Registry<std::string, std::string>& media, RunnerDeps deps)
    : library_(library), queue_(queue), cache_dir_(std::move(cache_dir)), media_(media), deps_(std::move(deps)) {}

// Repair threads use this object, so they are joined before its members go. The joins last until
// each repair ends by itself, as no cancel flag is set here.
JobRunner::~JobRunner() {
  std::vector<std::pair<JobPtr, std::thread>> threads;
  {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    // The list is moved out so that the mutex is not held during the joins.
    threads.swap(repair_threads_);
  }
  for (auto& [job, thread] : threads) {
    if (thread.joinable()) thread.join();
  }
}

void JobRunner::run_job(Job& job, const std::string& path, const std::string& language, const std::string&,
                        bool force, const Json& quality, const std::string& engine, const Json& cloud) {
  Json settings = cloud.is_object() ? cloud : Json::object();
  try {
    if (engine != "cloud") throw std::runtime_error("请使用云端识别；已有歌词缓存仍可播放。");
    const std::string requested = lyrics::normalize_quality(quality);
    job.update(Json{{"requestedQuality", requested},
                    {"effectiveQuality", lyrics::effective_quality(requested, truthy(job.get("realtime")))}});
    std::filesystem::create_directories(cache_dir_);
    // The fingerprint ties stored work to CLOUD_VERSION and the language, so after a change of
    // either it no longer matches what earlier runs wrote.
    const std::string fingerprint = sha256_hex("cloud-v" + std::to_string(CLOUD_VERSION) + "|" + language);
    const std::string media_id = job.get("mediaId").get<std::string>();
    const std::filesystem::path base = cache_dir_ / (media_id + ".cloud.partial.json");
    settings["language"] = language;
    const OnPartial on_partial = [&](const Json& cues, double covered) {
      publish_partial(job, cues, covered, language, "cloud", requested);
    };
    const SaveCheckpoint save = [](const std::filesystem::path& file, const Json& data) { write_cache(file, data); };
    const Json cues =
        deps_.recognize_song(path, settings, job, base, read_checkpoint, save, fingerprint, force, on_partial);
    // Recognition was the last user of the settings, so the copy is dropped here; the assignment
    // at the end covers the paths that threw.
    settings = Json::object();

    // Read after recognition, so values put in the job during the run count; the constants stand
    // in when these are not text.
    const Json label = job.get("cloudModelLabel");
    const Json model = job.get("cloudModel");
    const Json result = {{"segments", cues},
                         {"lrc", lyrics::lrc_for(cues)},
                         {"model", label.is_string() ? label : Json(CLOUD_MODEL_LABEL)},
                         {"cloudModel", model.is_string() ? model : Json(CLOUD_MODEL)},
                         {"engine", "cloud"},
                         {"language", language},
                         {"local_only", false},
                         {"reviewCount", review_count(cues)}};
    const Json record = {{"complete", true}, {"language", language}, {"fingerprint", fingerprint}, {"result", result}};
    const std::string settled_model = model.is_string() ? model.get<std::string>() : CLOUD_MODEL;
    // Holds no identity and no chunk records. Should resume_state read it, the identity differs
    // but `complete` is true, so it starts afresh instead of refusing.
    const Json settled = {{"version", 1},
                          {"model", CLOUD_MODEL},
                          {"fingerprint", fingerprint},
                          {"chunkSeconds", CHUNK_SECONDS},
                          {"complete", true},
                          {"completedAt", library::wall_clock_seconds()},
                          {"chunks", Json::object()}};
    // The cancel test, the commit and the job's completion are one step of
    // the library: a hand save or removal comes wholly before or after it.
    // The settled summary is written before the job shows "complete", so
    // that a summary that cannot be written fails the job without a
    // completion that is taken back (its throw leaves the step).
    const bool wanted = library_.commit_if_wanted(
        media_id, record, job.get("createdAt"), [&job] { return !job.cancel; },
        [&](bool committed, const Json& stored) {
          write_cache(recognition::checkpoint_for_model(base, settled_model), settled);
          // When the commit did not take and the library handed back a stored result, the job
          // shows that one and not its own cues.
          Json final_result = committed || stored.is_null() ? result : stored;
          // Counted before the update below moves final_result away.
          const std::int64_t count = library::cue_count(final_result);
          job.update(Json{{"status", "complete"},
                          {"progress", 100},
                          {"result", std::move(final_result)},
                          {"partialResult", nullptr},
                          {"cueCount", count},
                          {"message", committed ? "云端识别完成，已保存歌曲缓存" : "已保留分析期间的人工修改"}});
        });
    if (!wanted) throw Cancelled();
  } catch (const Cancelled&) {
    job.update(Json{{"status", "cancelled"}, {"message", "已暂停；分段进度与云端任务编号已保存"}});
  } catch (const std::exception& failure) {
    job.update(Json{{"status", "failed"}, {"error", failure.what()}, {"message", "识别失败"}});
  }
  settings = Json::object();
}

void JobRunner::publish_partial(Job& job, const Json& segments, const Json& until, const std::string& language,
                                const std::string& engine, const std::string& quality) {
  const Json id = job.get("id");
  // An early test that saves the formatting work; the one that counts is in change_unless_ended
  // below, since a cancel can come in between.
  if (!id.is_string() || id.get_ref<const std::string&>().empty() || job.cancel) return;
  const Json cues = lyrics::finalized_cues(segments);
  double covered = until.is_number() ? until.get<double>() : 0;
  // Written as a negated test so that NaN falls to 0 along with negative values.
  if (!(covered > 0)) covered = 0;
  const Json duration = job.get("duration");
  // A duration that is missing or 0 sets no limit; with 210.5, a covered value of 215 becomes
  // 210.5.
  if (duration.is_number() && duration.get<double>() != 0) covered = std::min(covered, duration.get<double>());
  const Json requested = job.get("requestedQuality");
  const Json preview = {{"segments", cues},
                        {"lrc", lyrics::lrc_for(cues)},
                        {"model", "正在识别"},
                        {"engine", engine},
                        {"language", language},
                        {"recognizedUntil", round_to(covered, 3)},
                        {"complete", false},
                        {"recognitionPreview", true},
                        {"quality", quality},
                        {"requestedQuality", requested.is_string() ? requested : Json(quality)},
                        {"effectiveQuality", quality},
                        {"alignmentVersion", alignment::ALIGNMENT_VERSION},
                        {"recognitionVersion", lyrics::RECOGNITION_VERSION}};

  // The test and the write are one step of the job: a preview never lands
  // on a job that has ended.
  job.change_unless_ended([&](Json& record) {
    // The revision rises by one for each preview that lands: absent counts as 0, so the first is
    // 1. A refused preview leaves it alone.
    const auto revision = record.find("partialRevision");
    const std::int64_t previous =
        revision != record.end() && revision->is_number() ? revision->get<std::int64_t>() : 0;
    record["partialResult"] = preview;
    record["partialRevision"] = previous + 1;
    record["processedSeconds"] = round_to(covered, 3);
    record["recognizedUntil"] = round_to(covered, 3);
    record["cueCount"] = cues.size();
    record["partialCueCount"] = cues.size();
  });
}

// The checks come first, then the queue, then the thread, so a request that fails a check leaves
// no job behind. Each refusal throws the message for the user. The returned job may already be
// running.
JobPtr JobRunner::admit_repair(const Json& body) {
  if (!body.is_object()) throw std::runtime_error("请求格式无效");
  const Json media_id = body.value("mediaId", Json());
  std::optional<std::string> path = media_id.is_string() ? media_.get(media_id.get<std::string>()) : std::nullopt;
  if (!path) throw std::runtime_error("请先导入原音频");
  if (body.value("confirmed", Json()) != Json(true)) throw std::runtime_error("请先确认片段范围和分钟用量");
  // The default covers a missing language only; an explicit null is kept and refused by the next
  // test.
  const Json language = body.value("language", Json("zh"));
  if (language != "zh" && language != "yue") throw std::runtime_error("补识别仅支持中文和粤语");
  const Json cloud = body.value("cloud", Json());
  if (!cloud.is_object()) throw std::runtime_error("请先登录云端账号");
  deps_.check_credentials(cloud);
  const double duration = deps_.duration_of(*path);
  const auto [start, end] = repair_bounds(body.value("start", Json()), body.value("end", Json()), duration);

  auto job = std::make_shared<Job>(uuid4_hex());
  // The record is filled before the queue gets the job, because from then on other threads may
  // read it.
  job->update(Json{{"mediaId", media_id},
                   {"repair", true},
                   {"repairStart", start},
                   {"repairEnd", end},
                   {"status", "queued"},
                   {"progress", 0},
                   {"createdAt", library::wall_clock_seconds()},
                   {"message", "补识别已排队"}});
  if (!queue_.put_if_idle(job)) throw std::runtime_error("识别任务正在运行，请完成或取消后再补识别");
  // Held while ended threads are joined and the new one is started. run_repair_job does not take
  // this mutex, so a join here cannot wait on its own lock.
  std::lock_guard<std::mutex> lock(threads_mutex_);
  // Each admission clears out the repairs that have ended, so the list does not grow with every
  // repair; the others stay for the destructor to join.
  std::erase_if(repair_threads_, [](std::pair<JobPtr, std::thread>& started) {
    const std::string status = text_or(started.first->snapshot(), "status", "");
    if (status != "complete" && status != "failed" && status != "cancelled") return false;
    started.second.join();  // the thread has at most its last lines left
    return true;
  });
  try {
    // The thread gets its own copies of the path, settings and language, because the request body
    // may be gone before it runs.
    repair_threads_.emplace_back(job, start_thread([this, job, file = *path, cloud, lang = language.get<std::string>()] {
                                   run_repair_job(job, file, cloud, lang);
                                 }));
  } catch (const ThreadRefused& refused) {
    // Ended here, or the queue would wait for it for ever.
    job->update(Json{{"status", "failed"}, {"error", refused.what()}, {"message", "补识别未能开始，原歌词未改动"}});
    throw;
  }
  return job;
}

void JobRunner::run_repair_job(const JobPtr& job, const std::string& path, Json cloud, const std::string& language) {
  try {
    const Json record = job->snapshot();
    // The bounds are tested again with the duration probed now, as the file may have changed since
    // the job was admitted.
    const auto [start, end] =
        repair_bounds(record.value("repairStart", Json()), record.value("repairEnd", Json()), deps_.duration_of(path));
    std::filesystem::create_directories(cache_dir_);
    const std::string media_id = text_or(record, "mediaId", "");
    // The same span of the same song in the same language yields the same checkpoint name, so a
    // repeated repair finds its saved task id again; another span or language gets a file of its
    // own.
    const std::string fingerprint =
        sha256_hex(media_id + "|" + number_text(start) + "|" + number_text(end) + "|" + language);
    const std::filesystem::path checkpoint = cache_dir_ / (media_id + ".repair-" + fingerprint.substr(0, 24) + ".json");
    job->update(Json{{"status", "running"}, {"message", "正在准备所选补识别片段"}});

    Json cues;
    {
      ScratchFolder folder(kRepairScratch);
      const std::string clip = (folder.path() / "clip.wav").string();
      deps_.decode_chunk(path, clip, start, end - start, [&job] { return job->cancel.load(); });
      Json settings = cloud;
      // The clip is already cut to the span. With the default trims of 20 and 30, a 40 second clip
      // would leave -10 seconds and be refused as too short.
      settings["trimHead"] = 0;
      settings["trimTail"] = 0;
      settings["language"] = language;
      const SaveCheckpoint save = [](const std::filesystem::path& file, const Json& data) { write_cache(file, data); };
      // With force false, a chunk recorded as failed is not bought again when the same span is
      // repaired once more. The null callback means no previews.
      cues = deps_.recognize_clip(clip, settings, *job, checkpoint, read_checkpoint, save, fingerprint, false, nullptr);
    }
    // A cancel that comes after the last poll still wins over a finished result.
    if (job->cancel) throw Cancelled();

    Json shifted = Json::array();
    // With no head trim the cues count from the clip's start, so each moves by `start`: in a clip
    // cut from 30, a cue at 2.5 belongs at 32.5.
    for (const Json& cue : cues) shifted.push_back(lyrics::shifted_cue(cue, start));
    job->update(Json{{"status", "complete"},
                     {"progress", 100},
                     {"result", Json{{"segments", std::move(shifted)},
                                     {"engine", "cloud"},
                                     {"model", CLOUD_MODEL_LABEL},
                                     {"language", language}}},
                     {"message", "补识别完成，等待你对照确认；原歌词未改动"}});
  } catch (const Cancelled&) {
    job->update(Json{{"status", "cancelled"}, {"message", "补识别已暂停，原任务已保留；继续时不会自动重提收费任务"}});
  } catch (const std::exception& failure) {
    job->update(Json{{"status", "failed"}, {"error", failure.what()}, {"message", "补识别失败，原歌词未改动"}});
  }
  // The private settings hold the user's login key.
  cloud = Json::object();
}

}  // namespace kelvo::recognition
