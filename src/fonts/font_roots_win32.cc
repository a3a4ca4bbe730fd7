// Font folders of Windows and the fonts registered in the registry.
#include <windows.h>

#include <algorithm>
#include <string>

#include "fonts/font_files.h"

namespace kelvo::fonts {
namespace fs = std::filesystem;
namespace {

constexpr DWORD kMaxRegistryValues = 10000;
constexpr const wchar_t* kFontsKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// The first call returns the size with the terminator, the second the length without it:
// "C:\Windows" asks for 11 and then reports 10, so the resize drops the terminator. An unset
// variable gives an empty string.
std::wstring environment(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length);
  return value;
}

fs::path home_folder() {
  std::wstring home = environment(L"USERPROFILE");
  return home.empty() ? fs::path() : fs::path(home);
}

// Unlike GetEnvironmentVariableW, this function counts the terminator in both results, hence
// length - 1 below. On failure, or if the text outgrew the buffer between the calls, the value is
// returned unexpanded.
std::wstring expand(const std::wstring& value) {
  const DWORD size = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
  if (size == 0) return value;
  std::wstring out(size, L'\0');
  const DWORD length = ExpandEnvironmentStringsW(value.c_str(), out.data(), size);
  if (length == 0 || length > size) return value;
  out.resize(length - 1);
  return out;
}

// The text values of one registry key, at most kMaxRegistryValues looked at.
void read_key(HKEY hive, const std::vector<fs::path>& roots, std::vector<fs::path>& found) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, kFontsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD values = 0;
  DWORD longest_name = 0;
  DWORD longest_data = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longest_name,
                       &longest_data, nullptr, nullptr) == ERROR_SUCCESS) {
    // The reported longest name is in characters without the terminator, so one is added; the
    // longest data is in bytes.
    std::wstring name(longest_name + 1, L'\0');
    std::vector<BYTE> data(longest_data + sizeof(wchar_t) * 2);
    for (DWORD i = 0; i < std::min(values, kMaxRegistryValues); ++i) {
      // Both sizes are overwritten by RegEnumValueW with what it stored. They must be reset on
      // each turn, or a short value would shrink the room offered to the next. One wchar_t of the
      // data buffer is held back for a terminator.
      DWORD name_size = static_cast<DWORD>(name.size());
      DWORD data_size = static_cast<DWORD>(data.size() - sizeof(wchar_t));
      DWORD type = 0;
      if (RegEnumValueW(key, i, name.data(), &name_size, nullptr, &type, data.data(), &data_size) != ERROR_SUCCESS) {
        continue;
      }
      if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
      // Registry text may come without a terminator. Zeroing the rest supplies one and also wipes
      // what a longer previous value left behind.
      std::fill(data.begin() + data_size, data.end(), BYTE{0});
      const std::wstring value = expand(reinterpret_cast<const wchar_t*>(data.data()));
      if (value.rfind(L"\\\\", 0) == 0 || value.rfind(L"//", 0) == 0) continue;  // network paths
      const fs::path path(value);
      if (path.is_absolute()) {
        found.push_back(path);
      } else {
        // A bare file name such as "arial.ttf" does not tell its folder, so it yields one
        // candidate per root, and none is checked for existence here.
        for (const fs::path& root : roots) found.push_back(root / path);
      }
    }
  }
  RegCloseKey(key);
}

}  // namespace

std::vector<fs::path> font_roots() {
  std::wstring windows = environment(L"WINDIR");
  if (windows.empty()) windows = L"C:/Windows";
  std::wstring local = environment(L"LOCALAPPDATA");
  const fs::path local_folder = local.empty() ? home_folder() : fs::path(local);
  return {fs::path(windows) / "Fonts", local_folder / "Microsoft/Windows/Fonts"};
}

// Machine-wide fonts come before the user's own; a path found in both hives is listed twice.
std::vector<fs::path> registered_font_files(const std::vector<fs::path>& roots) {
  std::vector<fs::path> found;
  read_key(HKEY_LOCAL_MACHINE, roots, found);
  read_key(HKEY_CURRENT_USER, roots, found);
  return found;
}

}  // namespace kelvo::fonts
