#include <windows.h>

#include <string>
#include <system_error>

#include "common/hashing_platform.h"
#include "common/path_text.h"
#include "common/scratch_folder.h"

namespace kelvo {

ScratchFolder::ScratchFolder(const std::string& prefix) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::filesystem::path parent = std::filesystem::absolute(std::filesystem::temp_directory_path());
  // The folder inherits the access list of the user's temporary folder,
  // which is the user's alone. CreateDirectoryW fails on an existing name,
  // so a folder someone else made is never taken.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (unsigned char byte : random_bytes(6)) name.push_back(kAlphabet[byte % (sizeof kAlphabet - 1)]);
    const std::filesystem::path folder = parent / path_from_utf8(name);
    if (::CreateDirectoryW(folder.c_str(), nullptr)) {
      path_ = folder;
      return;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS) throw std::system_error(static_cast<int>(error), std::system_category(), "scratch folder");
  }
  throw std::system_error(static_cast<int>(ERROR_ALREADY_EXISTS), std::system_category(), "scratch folder");
}

}  // namespace kelvo
