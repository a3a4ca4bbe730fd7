// Carrying cloud checkpoints from legacy identities to the current one, so
// that paid cloud tasks are resumed rather than submitted again.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "media/media_identity.h"

namespace kelvo::recognition {

// The names of a song cache folder's cloud checkpoints, listed once: the
// folder holds a record for nearly every song, so listing it for each song
// of a batch would make a batch start cost the library's size per song.
class CloudCheckpointNames {
 public:
  // Lists the files of `folder` named "<32 characters>.cloud", any
  // characters, ".json"; a missing folder lists none.
  explicit CloudCheckpointNames(const std::filesystem::path& folder);

  // The rest of each listed name (from ".cloud") that follows `id`.
  const std::vector<std::string>& suffixes_of(const std::string& id) const;

 private:
  std::map<std::string, std::vector<std::string>> suffixes_;  // by the name's first 32 characters
};

// Copies each cloud checkpoint ("<legacy id>.cloud*.json") of the
// identity's legacy ids in `folder` to the current id, durably and with its
// time, unless the current id has one already. Throws with the user's
// message, copying nothing of that kind, when legacy copies differ or one
// is too large. The caller keeps two migrations of one song from running at
// once (the queue runs it under the library lock).
// `names` lists the folder as it was when the request began (checkpoints
// under legacy ids are only ever left by older versions, never written).
void migrate_cloud_checkpoint(const std::filesystem::path& folder, const media::MediaIdentity& identity,
                              const CloudCheckpointNames& names);
// The same, listing the folder for this song alone.
void migrate_cloud_checkpoint(const std::filesystem::path& folder, const media::MediaIdentity& identity);

}  // namespace kelvo::recognition
