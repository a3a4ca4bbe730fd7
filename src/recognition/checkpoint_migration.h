// Carrying cloud checkpoints from legacy identities to the current one, so
// that paid cloud tasks are resumed rather than submitted again.
#pragma once

#include <filesystem>

#include "media/media_identity.h"

namespace kelvo::recognition {

// Copies each cloud checkpoint ("<legacy id>.cloud*.json") of the
// identity's legacy ids in `folder` to the current id, durably and with its
// time, unless the current id has one already. Throws with the user's
// message, copying nothing of that kind, when legacy copies differ or one
// is too large. The caller keeps two migrations of one song from running at
// once (the queue runs it under the library lock).
void migrate_cloud_checkpoint(const std::filesystem::path& folder, const media::MediaIdentity& identity);

}  // namespace kelvo::recognition
