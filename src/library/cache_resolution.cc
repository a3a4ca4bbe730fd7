// Finding the cache record for a requested identity, copying records
// forward, reusing lyrics of re-tagged versions by audio fingerprint,
// committing recognised lyrics and saving hand-edited ones.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "library/library_json.h"
#include "library/song_library.h"
#include "lyrics/cache_record.h"
#include "lyrics/result_validity.h"
#include "media/audio_fingerprint.h"

namespace kelvo::library {
namespace {

using Lock = std::unique_lock<OwnedRecursiveMutex>;

constexpr const char* kInvalidVersion = "无效音频版本";

bool contains_id(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A missing, non-numeric or non-finite time counts as 0, which puts the record behind those with a
// real time. A NaN let through would break the ordering that the sort in _audio_candidates needs.
double saved_at_of(const Json& record) {
  const Json* saved = member(record, "savedAt");
  if (saved && saved->is_number()) {
    double value = saved->get<double>();
    if (std::isfinite(value)) return value;
  }
  return 0.0;
}

// Turns a failed identity lookup, such as for a file that cannot be read, into nullopt, so that
// lookups answer "nothing found" instead of throwing.
std::optional<media::MediaIdentity> identity_or_none(const std::string& path) {
  try {
    return media::media_identity(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Takes the lock again when the caller already holds it, which works only because the mutex is
// recursive.
std::string SongLibrary::canonical_id(const std::string& id) {
  std::lock_guard<OwnedRecursiveMutex> lock(mutex_);
  return follow_aliases(id);
}

// Follows a chain to its end: with a to b and b to c, a gives c. The visited set ends a loop: with
// a to b and b to a, starting at a comes back to a and stops there. The caller holds mutex_.
std::string SongLibrary::follow_aliases(const std::string& id) const {
  std::unordered_set<std::string> visited;
  std::string current = id;
  while (const std::string* next = aliases_.find(current)) {
    if (!visited.insert(current).second) break;
    current = *next;
  }
  return current;
}

// Tries the canonical id first. On a miss it goes through the other ids the song is known by, in
// the order they are collected below, and copies the first record found to the canonical id, so
// that the next lookup hits directly.
std::optional<Json> SongLibrary::_cache_record(const std::string& id, const std::optional<std::string>& path) {
  std::lock_guard<OwnedRecursiveMutex> lock(mutex_);
  const std::string current = canonical_id(id);
  if (std::optional<Json> record = lyrics::read_record(collaborators_.cache, current)) return record;

  std::vector<std::string> candidates = {id};
  StoredEntry* entry = entries_.find(current);
  if (entry) {
    if (const Json* legacy = member(entry->open(), "legacyIds"); legacy && legacy->is_array()) {
      for (const Json& item : *legacy) {
        if (item.is_string()) candidates.push_back(item.get<std::string>());
      }
    }
  }
  // Aliases are stored from old to new, so finding those that lead here means walking the whole
  // table. This happens only after the direct read has missed.
  for (const auto& [from, to] : aliases_) {
    if (to == current) candidates.push_back(from);
  }
  std::optional<std::string> source = path;
  if (!source && entry) source = entry->path();
  if (source) {
    // The file's legacy ids count only while the file is still the version asked for. After a
    // change on disk they would describe another version.
    if (auto identity = identity_or_none(*source); identity && identity->id == current) {
      for (const std::string& legacy : identity->legacy_ids) candidates.push_back(legacy);
    }
  }

  std::unordered_set<std::string> seen;
  for (const std::string& candidate : candidates) {
    // The current id was already read above, and the sources can name the same id twice; skipping
    // both saves repeated cache reads.
    if (candidate == current || !seen.insert(candidate).second) continue;
    std::optional<Json> record = lyrics::read_record(collaborators_.cache, candidate);
    if (!record) continue;
    Json copy = *record;
    if (source) {
      // The copied record still describes the version under its old id, so its audioVersion is
      // replaced with the file's present one, and a known valid fingerprint goes with it. Without
      // a matching file the record is copied unchanged.
      if (auto identity = identity_or_none(*source); identity && identity->id == current) {
        const AudioVersion* remembered = remember_identity(*identity, nullptr);
        copy["audioVersion"] = identity->version();
        if (remembered && remembered->has_valid_fingerprint()) copy["audioFingerprint"] = remembered->fingerprint();
      }
    }
    try {
      write_record(current, copy);
    } catch (const std::exception&) {
      // The copy is still returned; the next lookup copies again.
    }
    return copy;
  }
  return std::nullopt;
}

Json SongLibrary::cached(const Json& id, const std::optional<std::string>& path, bool resolve_audio) {
  std::optional<Json> record = cached_record(id, path, resolve_audio);
  return record ? std::move((*record)["result"]) : Json(nullptr);
}

std::optional<Json> SongLibrary::cached_record(const Json& id, const std::optional<std::string>& path,
                                               bool resolve_audio) {
  // A reuse across versions changes the library (aliases, the entry): the
  // lookup then writes it.
  const auto changes = [this] {
    // The lock is held only to read the counter, not across the lookup, which may scan audio. A
    // change made by another thread in between therefore also leads to a write here.
    std::lock_guard<OwnedRecursiveMutex> lock(mutex_);
    return changes_made_;
  };
  const std::uint64_t before = changes();
  std::optional<Json> record = find_cached_record(id, path, resolve_audio);
  if (changes() != before) {
    write_changes();
  } else {
    // A scan made for this lookup, with no scans left in the background.
    write_scanned_fingerprints();
  }
  return record;
}

// Looks for a record of the same version under the lock, and only when that fails, and the caller
// allows it, compares audio with older versions of the file.
std::optional<Json> SongLibrary::find_cached_record(const Json& id, const std::optional<std::string>& path,
                                                    bool resolve_audio) {
  if (!is_media_id_value(id)) return std::nullopt;
  const std::string requested = id.get<std::string>();
  std::optional<media::MediaIdentity> identity;
  {
    std::lock_guard<OwnedRecursiveMutex> lock(mutex_);
    const std::string current = canonical_id(requested);
    const StoredEntry* entry = entries_.find(current);
    std::optional<std::string> source = path;
    if (!source && entry) source = entry->path();
    if (source) {
      identity = identity_or_none(*source);
      // Once a path is known, the file has to be identifiable: if it is gone, the answer is
      // nothing even when a record for the id exists.
      if (!identity) return std::nullopt;
    }
    // With no path known there is nothing to check the id against, so it is accepted. Otherwise
    // the file must be the current version, or must list the requested id among its legacy ids.
    const bool same_version =
        !source || identity->id == current || contains_id(identity->legacy_ids, requested);
    if (same_version) {
      if (std::optional<Json> record = _cache_record(requested, source)) {
        if (identity) queue_remembered(remember_identity(*identity, &*record));
        return record;
      }
    }
    if (!resolve_audio || !identity) return std::nullopt;
  }
  // Called after the block above has released the lock, because a scan can take long and would
  // otherwise hold up other users of the library.
  return _resolve_audio_record(requested, *identity);
}

// Requires: mutex_ held
std::vector<SongLibrary::AudioCandidate> SongLibrary::_audio_candidates(const media::MediaIdentity& identity) {
  // Collects other versions remembered for the same path that still have a cache record, newest
  // first. With save times 100, 300 and 0 the order is 300, 100, 0; equal times keep the order of
  // audio_versions_.
  std::vector<AudioCandidate> candidates;
  for (const auto& [id, shared] : audio_versions_) {
    const AudioVersion& version = *shared;
    if (id == identity.id || version.path_key != identity.path_key) continue;
    std::optional<Json> record = lyrics::read_record(collaborators_.cache, id);
    if (!record) continue;
    // A version without a valid fingerprint stays in the list with none, because reuse_candidate
    // must see it to know where to stop.
    std::optional<Json> fingerprint;
    if (version.has_valid_fingerprint()) fingerprint = version.fingerprint();
    candidates.push_back({saved_at_of(*record), id, fingerprint, *record});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const AudioCandidate& a, const AudioCandidate& b) { return a.saved_at > b.saved_at; });
  return candidates;
}

std::optional<Json> SongLibrary::_resolve_audio_record(const std::string& requested,
                                                       const media::MediaIdentity& identity) {
  {
    std::lock_guard<OwnedRecursiveMutex> lock(mutex_);
    std::vector<AudioCandidate> candidates = _audio_candidates(identity);
    if (std::none_of(candidates.begin(), candidates.end(),
                     [](const AudioCandidate& c) { return c.fingerprint.has_value(); })) {
      return std::nullopt;  // nothing to compare with: no scan
    }
  }
  // Runs without the lock, so whatever was read before it may be out of date afterwards. The
  // file's identity, the cache and the candidates are therefore looked up again below.
  Json fingerprint = _scan_fingerprint(identity.version());
  if (fingerprint.is_null()) return std::nullopt;

  std::lock_guard<OwnedRecursiveMutex> lock(mutex_);
  std::optional<media::MediaIdentity> now = identity_or_none(identity.path);
  if (!now || now->id != identity.id) return std::nullopt;  // the file changed meanwhile
  // A record stored for this version while the scan ran wins over a reuse of older lyrics.
  if (std::optional<Json> record = lyrics::read_record(collaborators_.cache, identity.id)) return record;
  return reuse_candidate(requested, identity, fingerprint);
}

// Requires: mutex_ held
std::optional<Json> SongLibrary::reuse_candidate(const std::string& requested, const media::MediaIdentity& identity,
                                                 const Json& fingerprint) {
  // The order newest first matters. With fingerprints X, unknown, Y and a scan giving Y, X is
  // skipped and the unknown one ends the search, although the third would match.
  for (const AudioCandidate& candidate : _audio_candidates(identity)) {
    // Never reuse past a newer version whose audio is unknown.
    if (!candidate.fingerprint) return std::nullopt;
    if (*candidate.fingerprint != fingerprint) continue;

    Json reused = candidate.record;
    reused["audioVersion"] = identity.version();
    reused["audioFingerprint"] = fingerprint;
    reused["reusedFromMediaId"] = candidate.id;
    // Written before the aliases and entries change: if this throws, no alias leads to an id that
    // has no record.
    write_record(identity.id, reused);

    // Ids that already lead to the older version now reach the new one through it, so they need no
    // update of their own.
    aliases_.put(candidate.id, identity.id);
    if (requested != identity.id) aliases_.put(requested, identity.id);
    notify_all();

    if (!entries_.contains(identity.id)) {
      StoredEntry* older = entries_.find(canonical_id(requested));
      if (older == nullptr) older = entries_.find(candidate.id);
      // The older entry serves as a base only if it belongs to the same path; otherwise its
      // details would pass to a different file.
      if (older && text_or(older->open(), "pathKey", "") == identity.path_key) {
        Json base = older->open();
        try {
          Json registration = collaborators_.register_media(identity.path);
          // Guards against the file changing once more since its identity was taken; the entry
          // would then be stored under the wrong id.
          if (text_or(registration, "id", "") == identity.id) {
            // Members of the registration replace those of the older entry, and members it does
            // not name are kept. jobId is dropped, as it refers to a job of the older entry.
            for (const auto& [name, value] : registration.items()) base[name] = value;
            base.erase("jobId");
            entries_.put(identity.id, StoredEntry(std::move(base)));
          }
        } catch (const std::exception&) {
          // Not registrable now: the lyrics are reused without a new entry.
        }
      }
    }
    if (StoredEntry* stored = entries_.find(identity.id)) {
      Json* entry = &stored->open();
      const Json& result = reused["result"];
      (*entry)["status"] = "ready";
      (*entry)["cueCount"] = cue_count(result);
      (*entry)["engine"] = text_or(result, "engine", "local");
      (*entry)["audioFingerprint"] = fingerprint;
      entry->erase("error");
      listing_changes_.song_changed(identity.id);
    }
    mark_changed();
    return reused;
  }
  return std::nullopt;
}

// Throws on a malformed id but returns false for a record it declines: one that is incomplete,
// invalid, a preview, or older than a hand correction.
bool SongLibrary::commit_recognition(const Json& id, const Json& record, std::optional<Json> job_created_at) {
  if (!is_media_id_value(id)) throw std::runtime_error(kInvalidVersion);
  if (!record.is_object() || !is_true(record, "complete") || !record.contains("result") ||
      !lyrics::valid_result(record["result"])) {
    return false;
  }
  if (is_preview(record["result"])) return false;

  std::lock_guard<OwnedRecursiveMutex> lock(mutex_);
  const std::string current = canonical_id(id.get<std::string>());
  if (std::optional<Json> stored = lyrics::read_record(collaborators_.cache, current)) {
    const Json* saved_at = member(*stored, "savedAt");
    // With a job created at 100, a correction saved at 150 is kept and one saved at 80 is
    // replaced. Without a job time the check does not apply, which lets save_manual overwrite an
    // earlier correction.
    if (is_true(*stored, "manuallyCorrected") && job_created_at && job_created_at->is_number() && saved_at &&
        saved_at->is_number() && saved_at->get<double>() > job_created_at->get<double>()) {
      return false;  // a hand correction made after the job was submitted wins
    }
  }
  const AudioVersion* remembered = nullptr;
  if (StoredEntry* entry = entries_.find(current)) remembered = remember_version(entry->open(), nullptr);

  Json stored = record;
  // Stamped at the time of storing, replacing a value the caller may have sent, because both the
  // check above and the candidate order compare this time.
  stored["savedAt"] = wall_clock_seconds();
  if (remembered) {
    stored["audioVersion"] = remembered->version();
    if (remembered->has_valid_fingerprint()) stored["audioFingerprint"] = remembered->fingerprint();
  }
  write_record(current, stored);
  queue_remembered(remembered);
  return true;
}

Json SongLibrary::save_manual(const Json& id, const Json& result, const Json& clear,
                              const std::optional<std::string>& path) {
  if (!is_media_id_value(id)) throw std::runtime_error(kInvalidVersion);
  // `engine` and `language` are texts wherever they are read again (the
  // entry's engine, the record's language): another type is refused here
  // rather than stored.
  const auto optional_text = [&result](const char* name) {
    const Json* value = member(result, name);
    return value == nullptr || value->is_string();
  };
  if (!result.is_object() || !result.contains("segments") || !result["segments"].is_array() ||
      !result.contains("lrc") || !result["lrc"].is_string() || !optional_text("engine") ||
      !optional_text("language")) {
    throw std::runtime_error("歌词缓存格式无效");
  }
  if (is_preview(result)) throw std::runtime_error("识别中的临时歌词不能保存为完整歌曲缓存，请等待识别完成。");

  Json copy = result;
  // Both parts have to be empty: a result without segments but with LRC text does not count as
  // empty.
  const bool empty = copy["segments"].empty() && lyrics::is_blank(copy["lrc"].get_ref<const std::string&>());
  // Actual lyrics drop a leftover cleared mark. The mark is set only when the caller asks for it
  // and the result is empty, so a clear request that still carries content cannot wipe the song by
  // mistake.
  if (lyrics::has_lyrics(copy)) {
    copy.erase("lyricsCleared");
  } else if (clear.is_boolean() && clear.get<bool>() && empty) {
    copy["lyricsCleared"] = true;
  } else if (!lyrics::valid_result(copy)) {
    if (!empty) throw std::runtime_error("歌词缓存内容无效");
    // An empty result without the clear flag saves nothing. The lookup may
    // scan audio, so it runs without the library lock.
    Json found = cached(id, path, /*resolve_audio=*/true);
    return Json{{"saved", false}, {"preserved", !found.is_null()}, {"skippedEmpty", true}};
  }

  std::string current;
  try {
    std::lock_guard<OwnedRecursiveMutex> lock(mutex_);
    const std::string requested = id.get<std::string>();
    if (path) {
      Json registration = collaborators_.register_media(*path);
      const std::string registered = registration["id"].get<std::string>();
      const Json& legacy = registration["legacyIds"];
      // The file must be the version the id resolves to, or list the id as a legacy one. Otherwise
      // it changed after the caller loaded it, and the lyrics would be attached to different
      // audio.
      if (registered != canonical_id(requested) &&
          std::find(legacy.begin(), legacy.end(), Json(requested)) == legacy.end()) {
        throw std::runtime_error("音频版本已改变，请重新载入后保存歌词。");
      }
      Json added = add(Json::array({*path}));
      // add reports a failure in its answer rather than by throwing, so its first error is raised
      // here, before an alias or record is written.
      if (!added["errors"].empty()) throw std::runtime_error(added["errors"][0]["error"].get<std::string>());
      // Leads a legacy id to the registered one, so that canonical_id below resolves to the
      // version just added.
      if (requested != registered) aliases_.put(requested, registered);
    }
    current = canonical_id(requested);
    Json record = {{"complete", true},
                   {"language", text_or(copy, "language", "zh")},
                   {"result", copy},
                   {"manuallyCorrected", true}};
    commit_recognition(current, record);
    mark_cached(current, copy);
  } catch (...) {
    // The song may have been added before the failure: it is kept.
    try {
      // The lock was released when the exception left the try block. A failure of this write is
      // dropped so that the caller gets the original error.
      write_changes();
    } catch (const std::exception&) {
    }
    throw;
  }
  write_changes();
  return Json{{"saved", true}, {"mediaId", current}, {"lyricsCleared", is_true(copy, "lyricsCleared")}};
}

}  // namespace kelvo::library
