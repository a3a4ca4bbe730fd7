// The data directory on Windows: APPDATA, else the user's profile folder,
// read from the wide environment so that any user name works.
#include <windows.h>
#include <gtest/gtest.h>

#include <map>

#include "app/data_dir.h"

namespace kelvo::app {
namespace {

EnvLookup fake_env(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(DataDirectoryWin32, AppDataElseTheProfileFolder) {
  EXPECT_EQ(data_directory(fake_env({{"APPDATA", "C:\\Users\\dj\\AppData\\Roaming"}, {"USERPROFILE", "C:\\Users\\dj"}})),
            std::filesystem::path(L"C:\\Users\\dj\\AppData\\Roaming\\KelvoLyrics"));
  EXPECT_EQ(data_directory(fake_env({{"USERPROFILE", "C:\\Users\\dj"}, {"HOME", "/home/dj"}})),
            std::filesystem::path(L"C:\\Users\\dj\\KelvoLyrics"));
  // XDG_CONFIG_HOME means nothing here.
  EXPECT_EQ(data_directory(fake_env({{"APPDATA", "D:\\roam"}, {"XDG_CONFIG_HOME", "/cfg"}})),
            std::filesystem::path(L"D:\\roam\\KelvoLyrics"));
}

TEST(DataDirectoryWin32, NamesOutsideTheCodePageSurvive) {
  // A user name that the ANSI code page cannot spell.
  const wchar_t* const appdata = L"C:\\Users\\J\u00f6rg \u6b4c\u624b\\AppData\\Roaming";
  const wchar_t* saved = ::_wgetenv(L"APPDATA");
  const std::wstring previous = saved ? saved : L"";
  ::_wputenv_s(L"APPDATA", appdata);
  const std::filesystem::path folder = data_directory(process_environment());
  ::_wputenv_s(L"APPDATA", previous.c_str());
  EXPECT_EQ(folder.wstring(), std::wstring(appdata) + L"\\KelvoLyrics");
}

}  // namespace
}  // namespace kelvo::app
