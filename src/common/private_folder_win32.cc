/*
 * Draws random names until one can be created as a folder; CreateDirectoryW itself reports a
 * clash, so no separate existence check can race with another process.
 */
#include <windows.h>

#include <string>
#include <system_error>

#include "common/hashing_platform.h"
#include "common/path_text.h"
#include "common/private_folder.h"

namespace kelvo {

std::filesystem::path create_private_folder(std::string_view prefix) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::filesystem::path parent = std::filesystem::temp_directory_path();
  // The folder inherits the access list of the user's temporary folder,
  // which is the user's alone.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    name += '-';
    // sizeof counts the terminating null, hence the - 1: of 62 characters, byte 65 picks index 3,
    // 'd'.
    for (unsigned char byte : random_bytes(6)) name.push_back(kAlphabet[byte % (sizeof kAlphabet - 1)]);
    const std::filesystem::path folder = parent / path_from_utf8(name);
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    const DWORD error = ::GetLastError();
    // Only a taken name is worth another draw; any other error ends the attempts at once.
    if (error != ERROR_ALREADY_EXISTS) throw std::system_error(static_cast<int>(error), std::system_category(), "folder");
  }
  throw std::system_error(static_cast<int>(ERROR_ALREADY_EXISTS), std::system_category(), "folder");
}

}  // namespace kelvo
