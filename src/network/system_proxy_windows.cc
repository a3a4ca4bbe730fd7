// The current user's Internet Settings, read only when proxies are enabled
// there.
#ifdef _WIN32

#include <windows.h>

#include "common/utf.h"
#include "network/system_proxy.h"

namespace kelvo::network {
namespace {

constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Asks twice: first for the type and the byte count, then for the text. A missing value, another
// type or a failed second read gives an empty string.
std::string read_string(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return {};
  // size is in bytes and may include the terminator: "a:80" stored with one takes 10 bytes, so 5
  // characters are read and the loop below trims them to 4.
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS) {
    return {};
  }
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return utf8_from_wide_lossy(value);
}

}  // namespace

SystemProxySettings read_system_proxy_settings() {
  SystemProxySettings settings;
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return settings;
  DWORD enabled = 0, size = sizeof(enabled);
  if (RegQueryValueExW(key, L"ProxyEnable", nullptr, nullptr, reinterpret_cast<BYTE*>(&enabled), &size) ==
          ERROR_SUCCESS &&
      enabled != 0) {
    // Reached only when ProxyEnable was read and is not 0; otherwise the settings keep their
    // defaults, with no proxies and BypassStyle::kNone.
    settings.proxies = parse_windows_proxy_server(read_string(key, L"ProxyServer"));
    settings.bypass_style = BypassStyle::kWindows;
    settings.exceptions = parse_windows_proxy_override(read_string(key, L"ProxyOverride"));
  }
  RegCloseKey(key);
  return settings;
}

bool system_proxy_fallback_applies() { return true; }

}  // namespace kelvo::network

#endif
