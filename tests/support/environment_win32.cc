#include <windows.h>

#include <filesystem>

#include "support/environment.h"

namespace kelvo::testkit {

const char* const kTempFolderVariable = "TMP";

namespace {

std::wstring wide(const std::string& text) { return std::filesystem::path(text).wstring(); }

void set_one(const std::string& name, const std::optional<std::string>& value) {
  // Both the C runtime's copy and the process's own block: children get the
  // latter, getenv reads the former.
  const std::wstring key = wide(name);
  const std::wstring text = value ? wide(*value) : std::wstring();
  ::_wputenv_s(key.c_str(), text.c_str());
  ::SetEnvironmentVariableW(key.c_str(), value ? text.c_str() : nullptr);
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  const wchar_t* value = ::_wgetenv(wide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value).string();
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  set_one(name, value);
  // GetTempPathW reads TMP, then TEMP: the two name one folder.
  if (name == kTempFolderVariable) set_one("TEMP", value);
}

}  // namespace kelvo::testkit
