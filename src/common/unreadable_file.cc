/*
 * Moves a file out of the way by renaming it within its own folder. The new name joins the old
 * one, a UTC stamp to the second and, when that is taken, a counter. file_present decides both
 * whether there is anything to move and whether a name is free.
 */
#include "common/unreadable_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>

#include "common/utc_time.h"

namespace kelvo {
namespace {

std::string utc_stamp() {
  const std::tm parts = utc_parts(std::time(nullptr));
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

}  // namespace

bool file_present(const std::filesystem::path& file) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as present. A path whose
  // status cannot be read counts as absent.
  return std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::not_found && !error;
}

std::optional<std::filesystem::path> keep_unreadable_aside(const std::filesystem::path& file) {
  if (!file_present(file)) return std::nullopt;
  const std::string base = file.filename().string() + ".unreadable-" + utc_stamp();
  std::filesystem::path aside = file.parent_path() / base;
  // On POSIX, rename replaces an existing file, so a free name is sought first.
  for (int n = 2; file_present(aside); ++n) aside = file.parent_path() / (base + "-" + std::to_string(n));
  std::error_code error;
  std::filesystem::rename(file, aside, error);
  if (error) {
    std::fprintf(stderr, "kelvo: %s cannot be read and cannot be kept aside (%s); it is left as it is\n",
                 file.string().c_str(), error.message().c_str());
    return std::nullopt;
  }
  std::fprintf(stderr, "kelvo: %s cannot be read; kept aside as %s\n", file.string().c_str(),
               aside.filename().string().c_str());
  return aside;
}

}  // namespace kelvo
