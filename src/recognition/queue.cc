/*
 * Takes songs for lyric recognition and runs them one at a time on a worker thread, recording each
 * outcome in the song's library entry. A submission checks its options, looks for stored lyrics,
 * then either creates a job that is complete from the start or queues an item and wakes the
 * worker. The worker takes an item, runs it and settles it, with the job as the shared record of
 * status, result and cancel flag. Two locks meet here: the library's, held during its edit steps,
 * and mutex_, which is taken second. Cancelling only raises a flag, which the worker or the
 * running recognition must notice.
 */
#include "recognition/queue.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <unordered_set>

#include "common/hashing.h"
#include "common/json_members.h"
#include "library/library_json.h"
#include "lyrics/quality.h"
#include "lyrics/result_validity.h"
#include "media/media_identity.h"
#include "recognition/checkpoint_migration.h"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace kelvo::recognition {
namespace {

using library::cue_count;
using EntryOf = library::SongLibrary::EntryOf;
using Lock = std::lock_guard<std::mutex>;

constexpr const char* kNotInLibrary = "音频尚未加入曲库，请重新导入。";
constexpr const char* kEngineInvalid = "请选择本机识别或云端识别。";
constexpr const char* kLanguageInvalid = "请选择支持的识别语言。";
constexpr const char* kReferenceTooLong = "参考文稿上限为 80000 字符。";
constexpr const char* kReferenceNeedsLocal = "参考文稿校正使用本机识别，请切回本机后重试。";
constexpr const char* kFileChanged = "此音频已被修改，请重新加入曲库。";
constexpr const char* kVersionChanged = "音频版本已改变，请重新载入歌曲后分析。";
constexpr const char* kQueueTooLong = "队列最多支持 5000 首歌。";
constexpr const char* kDroppedMessage = "已取消排队";
constexpr const char* kNoLyrics = "未识别出有效歌词，请检查音频或重新分析。";
constexpr std::size_t kMaxQueueIds = 5000;
// What the library's listing lays over a song's entry from its job.
constexpr std::array<const char*, 7> kListedMembers = {
    "status", "progress", "message", "partialCueCount", "processedSeconds", "requestedQuality", "effectiveQuality"};

// A job without a status counts as ended here, whereas cancel_songs treats it as still open and
// flags it.
bool job_is_active(const Json& record) {
  const std::string status = text_or(record, "status", "");
  return status == "queued" || status == "running";
}

// Fractional seconds since the Unix epoch, or 0 when the time cannot be read, so a failure note
// can still be made without it.
double file_mtime_seconds(const std::filesystem::path& file) {
  std::error_code error;
  auto time = std::filesystem::last_write_time(file, error);
  if (error) return 0;
  auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::duration<double>>(since_epoch).count();
}

// The failure note of the song's last cloud run, when the entry shows one.
std::optional<Json> cloud_failure_of(const Json& entry) {
  // The null and type tests come before the error text is read, because get_ref throws on a value
  // that is not a string.
  const Json* error = member(entry, "error");
  const Json* added = member(entry, "addedAt");
  if (text_or(entry, "status", "") != "failed" || text_or(entry, "engine", "") != "cloud" || !error ||
      !error->is_string() || error->get_ref<const std::string&>().empty() || !added || !added->is_number()) {
    return std::nullopt;
  }
  return Json{{"status", "failed"}, {"engine", "cloud"}, {"error", *error}, {"addedAt", *added}};
}

}  // namespace


bool language_allowed(const std::string& language, const std::string& engine) {
  // Automatic detection is accepted with the cloud engine alone; "auto" with "local" is refused.
  return language == "zh" || language == "yue" || language == "en" || (language == "auto" && engine == "cloud");
}

bool reference_fits(const std::string& reference) {
  std::size_t code_points = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per
  // character. For example "歌a" has 4 bytes, two of them continuations, and counts as 2.
  for (unsigned char byte : reference) code_points += (byte & 0xC0) != 0x80;
  return code_points <= 80000;
}

Queue::Queue(QueueCollaborators collaborators)
    : collaborators_(std::move(collaborators)), library_(*collaborators_.library) {
  // Started in the body, when every member is initialised, since the worker uses the mutex,
  // condition and queue at once.
  thread_ = std::thread([this] { worker(); });
}

Queue::~Queue() {
  {
    Lock lock(mutex_);
    // Set under the mutex so that the worker cannot test its wait condition just before the change
    // and then sleep through the notification.
    stopping_ = true;
  }
  condition_.notify_all();
  // The join must finish before the members go, because the worker still uses them while it
  // settles its last job.
  if (thread_.joinable()) thread_.join();
}

library::JobsView jobs_view_of(std::function<Queue*()> queue) {
  // Each function asks queue() again on every call, so a view made before the queue exists starts
  // to work once it does.
  library::JobsView view;
  view.listed_members = [queue](const std::string& job_id) -> std::optional<Json> {
    Queue* built = queue();
    return built ? built->listed_members(job_id) : std::nullopt;
  };
  view.cancel_songs = [queue](const std::unordered_set<std::string>& media_ids) {
    if (Queue* built = queue()) built->cancel_songs(media_ids);
  };
  view.paused = [queue] {
    Queue* built = queue();
    return built && built->paused();
  };
  view.active = [queue] {
    Queue* built = queue();
    return built ? built->active() : std::nullopt;
  };
  return view;
}

std::optional<Json> Queue::listed_members(const std::string& job_id) {
  if (collaborators_.jobs == nullptr) return std::nullopt;
  std::optional<JobPtr> job = collaborators_.jobs->get(job_id);
  if (!job || !*job) return std::nullopt;
  // Reads the job without taking mutex_, so the library may ask for it at any point in its own
  // steps.
  return (*job)->members(kListedMembers);
}

// Tells the library's listing record of each change of what the listing
// shows of the job, and of nothing else the job changes.
void Queue::watch_for_listing(Job& job, const std::string& media_id) {
  // The callback keeps the last values shown and compares each new record with them. A change to
  // partialRevision alone, for instance, picks the same seven members and reports nothing. It
  // holds a pointer into the library, which must therefore outlive the job's updates.
  job.watch([changes = &library_.listing_changes(), media_id, shown = Json()](const Json& record) mutable {
    Json now = Job::picked(record, kListedMembers);
    if (now == shown) return;
    shown = std::move(now);
    changes->song_changed(media_id);
  });
}

// Requires: mutex_ held
void Queue::set_paused(bool paused) {
  if (paused_ == paused) return;
  paused_ = paused;
  library_.listing_changes().queue_changed();
}

// Requires: mutex_ held
void Queue::set_active(std::optional<std::string> active) {
  if (active_ == active) return;
  active_ = std::move(active);
  library_.listing_changes().queue_changed();
}

bool Queue::paused() {
  Lock lock(mutex_);
  return paused_;
}

std::optional<std::string> Queue::active() {
  Lock lock(mutex_);
  return active_;
}

// Raises the flag and leaves the status alone: a queued job is marked cancelled when take()
// reaches it, a running one when its recognition sees the flag.
void Queue::cancel_songs(const std::unordered_set<std::string>& media_ids) {
  if (collaborators_.jobs == nullptr) return;
  // One pass over the jobs however many songs go, reading two members of
  // each.
  for (const auto& [job_id, job] : collaborators_.jobs->items()) {
    if (!job) continue;
    const Json record = job->members({"mediaId", "status"});
    const std::string status = text_or(record, "status", "");
    if (media_ids.count(text_or(record, "mediaId", "")) && status != "complete" && status != "failed" &&
        status != "cancelled") {
      job->cancel = true;
    }
  }
}

// Returns the song's earliest job that is neither ended nor cancelled, or null. It locks mutex_
// itself, so the caller must not hold it.
JobPtr Queue::active_job_of(const std::string& media_id) {
  Lock lock(mutex_);
  auto found = submitted_.find(media_id);
  if (found == submitted_.end()) return nullptr;
  std::vector<JobPtr>& jobs = found->second;
  // A job that has ended never runs again.
  std::erase_if(jobs, [](const JobPtr& job) { return !job_is_active(job->members({"status"})); });
  JobPtr first;
  double first_created = 0;
  // The earliest job created counts as first.
  for (const JobPtr& job : jobs) {
    // A flagged job stays in the list until its status ends, but is passed over so that a new
    // submission does not join a job about to stop.
    if (job->cancel) continue;
    const double created = job->members({"createdAt"}).value("createdAt", 0.0);
    if (!first || created < first_created) {
      first = job;
      first_created = created;
    }
  }
  // Done last because jobs refers into the map element that this erases.
  if (jobs.empty()) submitted_.erase(found);
  return first;
}

// Works in two library steps with an unlocked lyrics lookup between them. The first finds the path
// and any earlier cloud failure; the second resolves the song again, since it may have changed or
// gone meanwhile, and creates the job. Refusals are thrown. The returned job may be one that was
// already active.
JobPtr Queue::submit(const std::string& id, const SubmitOptions& options) {
  if (options.engine != "local" && options.engine != "cloud") throw std::runtime_error(kEngineInvalid);
  if (!language_allowed(options.language, options.engine)) throw std::runtime_error(kLanguageInvalid);
  const std::string quality = lyrics::normalize_quality(options.quality);
  if (!reference_fits(options.reference)) throw std::runtime_error(kReferenceTooLong);
  if (options.engine == "cloud" && !lyrics::is_blank(options.reference)) throw std::runtime_error(kReferenceNeedsLocal);

  std::string path;
  std::optional<Json> failure_note;
  std::string resolved;
  library_.edit([&](const EntryOf& entry_of) {
    resolved = library_.canonical_id(id);
    const Json* entry = entry_of(resolved);
    if (entry == nullptr) throw std::runtime_error(kNotInLibrary);
    path = text_or(*entry, "path", "");
    media::MediaIdentity identity = media::media_identity(path);
    // Under the library lock, so two submissions never copy at once.
    if (options.engine == "cloud" && identity.id == resolved) {
      migrate_cloud_checkpoint(library_.cache_folder(), identity);
    }
    // A song missing at this point only goes without a failure note; the second step refuses it.
    entry = entry_of(resolved);
    if (entry != nullptr) {
      try {
        if (std::optional<Json> note = cloud_failure_of(*entry);
            note && media::media_identity(path).id == resolved) {
          // The song id is kept in the note so that the second step can tell whether it still
          // concerns the same song.
          failure_note = Json{{"mediaId", resolved}};
          for (const auto& [name, value] : note->items()) (*failure_note)[name] = value;
          (*failure_note)["recordMtime"] = file_mtime_seconds(collaborators_.library_file);
        }
      } catch (const std::exception&) {
        // The note is optional.
      }
    }
    return false;
  });

  // The lookup may scan the file's audio, so it runs without the lock.
  Json found = nullptr;
  // Null stands for no stored lyrics, so a forced submission skips the lookup and always leads to
  // a new run.
  if (!options.force) found = library_.cached(resolved, path, options.resolve_audio);

  JobPtr submitted;
  library_.edit([&](const EntryOf& entry_of) {
    const std::string current = library_.canonical_id(id);
    Json* entry = entry_of(current);
    if (entry == nullptr) throw std::runtime_error(kNotInLibrary);
    JobPtr active = active_job_of(current);
    // A repeated submission joins the active job instead of queueing a second one. Realtime can be
    // switched on this way but not off, and the other options are not applied to the joined job.
    if (active && !options.force) {
      if (options.realtime) active->set("realtime", true);
      submitted = active;
      return false;
    }
    const std::string entry_path = text_or(*entry, "path", "");
    Json registration = collaborators_.register_media(entry_path);
    // Registration yields the id of the file as it is now; a different id means the audio no
    // longer belongs to this entry.
    if (registration["id"].get<std::string>() != current) throw std::runtime_error(kFileChanged);
    const std::string registered_path = registration["path"].get<std::string>();
    if (!options.force) {
      // Lyrics may have been stored during the unlocked lookup. This one leaves out the audio scan
      // to keep the library step short, and a null answer keeps what was found before.
      Json again = library_.cached(current, std::nullopt, /*resolve_audio=*/false);
      if (!again.is_null()) found = again;
    }
    const Json cloud = options.cloud.is_object() ? options.cloud : Json::object();
    // Checked only when cloud recognition is really needed, as stored lyrics need no login key. It
    // must come before the old job is cancelled, so that a refusal leaves that job running.
    if (found.is_null() && options.engine == "cloud" && collaborators_.check_cloud) collaborators_.check_cloud(cloud);
    // Reached with an active job only when forced. The entry's jobId moves to the new job below,
    // so the old one can no longer write its outcome there.
    if (active) active->cancel = true;

    const bool with_lyrics = !found.is_null();
    auto job = std::make_shared<Job>(uuid4_hex());
    // Attached before the first update so that the listing also learns of the job's initial state.
    watch_for_listing(*job, current);
    Json record = {{"createdAt", library::wall_clock_seconds()},
                   {"mediaId", current},
                   {"duration", options.duration},
                   {"language", options.language},
                   {"engine", options.engine},
                   {"automatic", options.automatic},
                   {"realtime", options.realtime},
                   {"status", with_lyrics ? "complete" : "queued"},
                   {"requestedQuality", quality},
                   {"effectiveQuality", lyrics::effective_quality(quality, options.realtime)},
                   {"partialRevision", 0},
                   {"processedSeconds", 0},
                   {"cueCount", with_lyrics ? cue_count(found) : 0},
                   {"progress", with_lyrics ? 100 : 0},
                   {"message", with_lyrics ? "已读取歌词缓存" : "等待批量分析"}};
    entry = entry_of(current);
    // The note is used only if the entry still shows the same error, and so has to be compared
    // before that error is erased below.
    if (failure_note && (*failure_note)["mediaId"] == current) {
      std::optional<Json> still = cloud_failure_of(*entry);
      if (still && (*still)["error"] == (*failure_note)["error"]) record["previousCloudFailure"] = *failure_note;
    }
    if (with_lyrics) record["result"] = found;
    job->update(record);
    // Registered before the entry names its id, so that a lookup by jobId finds the job.
    collaborators_.jobs->put(job->id(), job);
    (*entry)["jobId"] = job->id();
    entry->erase("error");
    if (with_lyrics) {
      (*entry)["status"] = "ready";
      (*entry)["cueCount"] = cue_count(found);
    } else {
      (*entry)["status"] = "queued";
      (*entry)["engine"] = options.engine;
      {
        Lock lock(mutex_);
        // The item and the song's job list change under one lock, taken inside the library step in
        // the required order.
        queue_.push_back(QueueItem{job, registered_path, options.language, options.reference, options.force, quality,
                                   options.engine, cloud});
        submitted_[current].push_back(job);
      }
      condition_.notify_all();
    }
    submitted = job;
    return true;
  });
  return submitted;
}

Json Queue::start(const Json& ids, SubmitOptions options) {
  if (!ids.is_array() || ids.size() > kMaxQueueIds) throw std::runtime_error(kQueueTooLong);
  // Scanning the audio of up to 5000 songs would hold up the request; run_item does the full
  // lookup when each song's turn comes.
  options.resolve_audio = false;
  Json jobs = Json::array();
  Json errors = Json::array();
  std::unordered_set<std::string> seen;
  {
    Lock lock(mutex_);
    // A count rather than a flag, because several batches may be submitting at once.
    ++batches_submitting_;
  }
  {
    // The songs' new states reach the library file in one write, below,
    // with the ends of the jobs the worker has run meanwhile.
    library::SongLibrary::DeferredWrites deferred(library_);
    for (const Json& id : ids) {
      // A value that is not a string gets its JSON text as key, so [7, 7] is reported as one
      // error. Repeated ids are skipped without a job or an error.
      const std::string key = id.is_string() ? id.get<std::string>() : id.dump();
      if (!seen.insert(key).second) continue;
      try {
        if (!id.is_string()) throw std::runtime_error(kNotInLibrary);
        // A refused song is noted in errors and the loop goes on, so one bad id does not stop the
        // batch.
        jobs.push_back(submit(key, options)->id());
      } catch (const std::exception& failure) {
        errors.push_back(Json{{"id", id}, {"error", failure.what()}});
      }
    }
  }
  {
    Lock lock(mutex_);
    --batches_submitting_;
  }
  library_.write_changes();
  // Starting a batch also ends an earlier pause, even when no song was accepted.
  resume();
  return Json{{"jobs", std::move(jobs)}, {"errors", std::move(errors)}};
}

void Queue::resume() {
  {
    Lock lock(mutex_);
    set_paused(false);
  }
  condition_.notify_all();
}

// Holds back the queued items and flags the running job, without waiting for it to end. That job
// has left the queue already, so a later resume does not run it again.
Json Queue::pause() {
  {
    Lock lock(mutex_);
    set_paused(true);
    if (active_ && collaborators_.jobs) {
      if (std::optional<JobPtr> job = collaborators_.jobs->get(*active_); job && *job) (*job)->cancel = true;
    }
  }
  return Json{{"paused", true}};
}

bool Queue::busy() {
  Lock lock(mutex_);
  return busy_locked();
}

// Requires: mutex_ held
bool Queue::busy_locked() const { return active_.has_value() || (!queue_.empty() && !paused_); }

bool Queue::put_if_idle(const JobPtr& job) {
  // Held over both the test and the put, so the worker cannot take an item in between and two
  // repairs cannot both be admitted.
  Lock lock(mutex_);
  bool busy = busy_locked();
  for (const auto& [id, other] : collaborators_.jobs->items()) {
    if (!other || !is_true(other->snapshot(), "repair")) continue;
    const std::string status = text_or(other->snapshot(), "status", "");
    busy = busy || (status != "complete" && status != "failed" && status != "cancelled");
  }
  if (busy) return false;
  collaborators_.jobs->put(job->id(), job);
  return true;
}

void Queue::worker() {
#if defined(__linux__)
  pthread_setname_np(pthread_self(), "song-analysis-q");  // 15 characters at most
#endif
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      condition_.wait(lock, [this] { return stopping_ || (!queue_.empty() && !paused_); });
      // Stop is tested before the queue, so items still waiting at shutdown are not run.
      if (stopping_) return;
    }
    // mutex_ is released by now: take() enters the library first, and holding it here would
    // reverse the lock order.
    std::optional<QueueItem> item = take();
    if (!item) continue;
    run_item(*item);
    item->cloud = Json::object();
    settle(*item);
  }
}

std::optional<QueueItem> Queue::take() {
  // Kept outside the library step, so an item already popped is still returned and run if the step
  // then throws.
  std::optional<QueueItem> taken;
  try {
    library_.edit([&](const EntryOf& entry_of) {
      QueueItem item;
      {
        Lock lock(mutex_);
        // Checked again: a pause or stop may have come since the wake-up.
        if (stopping_ || queue_.empty() || paused_) return false;
        item = std::move(queue_.front());
        queue_.pop_front();
        if (!item.job->cancel) {
          // Popping and activating happen under one lock; otherwise busy() could find the item
          // neither queued nor active and let a repair in.
          set_active(item.job->id());
          taken = std::move(item);
          return false;
        }
      }
      item.job->update(Json{{"status", "cancelled"}, {"message", kDroppedMessage}});
      // The entry is reset only while it still names this job, since a forced resubmission may
      // have put its own there.
      if (Json* entry = entry_of(text_or(item.job->snapshot(), "mediaId", ""));
          entry && text_or(*entry, "jobId", "") == item.job->id()) {
        (*entry)["status"] = "waiting";
      }
      item.cloud = Json::object();
      return true;
    });
  } catch (const std::exception&) {
    // The library file is written again after the next job.
  }
  return taken;
}

void Queue::run_item(QueueItem& item) {
  Job& job = *item.job;
  const std::string media_id = text_or(job.snapshot(), "mediaId", "");
  try {
    if (!item.force) {
      // Looks again with the audio scan, which a batch start leaves out, and also finds lyrics
      // stored while the item waited.
      Json found = library_.cached(media_id, item.path, /*resolve_audio=*/true);
      if (!found.is_null()) {
        // The scan can take a while, so a cancellation that came during it wins over the lyrics
        // found.
        if (job.cancel) {
          job.update(Json{{"status", "cancelled"}, {"message", kDroppedMessage}});
        } else {
          job.update(Json{{"status", "complete"}, {"progress", 100}, {"result", found},
                          {"message", "已复用同一音轨的歌词缓存"}});
        }
        return;
      }
    }
    // Stops lyrics of a file altered while waiting from being filed under the old song. The id is
    // resolved again because it may have been replaced since submission.
    if (media::media_identity(item.path).id != library_.canonical_id(media_id)) {
      throw std::runtime_error(kVersionChanged);
    }
    if (!collaborators_.run) throw std::runtime_error("此功能尚未提供");
    collaborators_.run(item);
  } catch (const std::exception& failure) {
    // Failures end up in the job rather than leaving the worker thread, where an uncaught
    // exception would end the process.
    job.update(Json{{"status", "failed"}, {"error", failure.what()}, {"message", "识别失败"}});
  }
}

void Queue::settle(QueueItem& item) {
  Job& job = *item.job;
  const std::string media_id = text_or(job.snapshot(), "mediaId", "");
  const auto write_entry = [&](const EntryOf& entry_of) {
    Json* entry = entry_of(media_id);
    // A job that the entry no longer names leaves it untouched, so a superseded run cannot
    // overwrite its successor's state.
    if (entry == nullptr || text_or(*entry, "jobId", "") != job.id()) return;
    Json record = job.snapshot();
    std::string status = text_or(record, "status", "");
    // A complete job without valid lyrics does not count as success by itself: it stays complete
    // if stored lyrics can stand in as its result, and otherwise becomes failed.
    if (status == "complete" && !lyrics::valid_result(record.value("result", Json()))) {
      Json stored = library_.cached(media_id, std::nullopt, /*resolve_audio=*/false);
      if (!stored.is_null()) {
        job.update(Json{{"result", stored}, {"message", "未得到新的有效歌词，已保留原歌词缓存"}});
      } else {
        job.update(Json{{"status", "failed"}, {"error", kNoLyrics}, {"message", kNoLyrics}});
      }
      // Read again because the updates above changed the job, and the entry's status, cue count
      // and error follow from this record.
      record = job.snapshot();
      status = text_or(record, "status", "");
      entry = entry_of(media_id);
      if (entry == nullptr) return;
    }
    (*entry)["status"] = status == "complete" ? "ready" : status == "cancelled" ? "waiting" : "failed";
    // The engine named in the result comes first: a local request answered with stored cloud
    // lyrics is shown as cloud.
    if (const Json* result = member(record, "result")) {
      (*entry)["cueCount"] = cue_count(*result);
      (*entry)["engine"] = text_or(*result, "engine", text_or(record, "engine", "local"));
    } else {
      (*entry)["engine"] = text_or(record, "engine", "local");
    }
    if (const Json* error = member(record, "error")) (*entry)["error"] = *error;
  };
  try {
    // A job's outcome is gathered with the next ones: its lyrics are in the
    // song cache already, where the next start reads them again, and each
    // library file write is the whole library.
    library_.edit_gathered([&](const EntryOf& entry_of) {
      write_entry(entry_of);
      Lock lock(mutex_);
      // Cleared in the same library step as the entry, so the song's outcome and the end of its
      // turn appear together.
      set_active(std::nullopt);
      return true;
    });
  } catch (const std::exception&) {
    // The outcome is written with the next change.
  }
  bool done = false;
  {
    Lock lock(mutex_);
    if (active_ == job.id()) set_active(std::nullopt);  // when the step above failed early
    if (auto found = submitted_.find(media_id); found != submitted_.end()) {
      // Compared by address, so other jobs of the same song stay listed.
      std::erase_if(found->second, [&job](const JobPtr& submitted) { return submitted.get() == &job; });
      if (found->second.empty()) submitted_.erase(found);
    }
    // A queue emptied by the worker while a batch is still being submitted
    // is not done: the batch's own write comes at its end.
    done = (queue_.empty() && batches_submitting_ == 0) || paused_;
  }
  // Tells the library whether to expect more outcomes soon. With three songs queued and no pause,
  // done is false, false, then true. A pause also makes it true, since the next job may be long in
  // coming.
  library_.write_gathered(done);
}

}  // namespace kelvo::recognition
