// The system network configuration's HTTPS proxy and its exception list.
#ifdef __APPLE__

#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include "network/system_proxy.h"

namespace kelvo::network {
namespace {

// The type is checked because the values come from an untyped dictionary or array. A null or
// non-string value yields an empty string, which callers treat as not set.
std::string text_of(CFStringRef value) {
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return {};
  // This is a worst-case byte count plus the terminator, so the buffer is cut to the real length
  // after conversion.
  CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(value), kCFStringEncodingUTF8) + 1;
  std::string out(static_cast<std::size_t>(size), '\0');
  if (!CFStringGetCString(value, out.data(), size, kCFStringEncodingUTF8)) return {};
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// A missing or non-numeric entry reads as 0, which means off for the switches and no port for the
// port number.
int int_of(CFDictionaryRef proxies, CFStringRef name) {
  auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(proxies, name));
  int value = 0;
  if (number != nullptr && CFGetTypeID(number) == CFNumberGetTypeID()) CFNumberGetValue(number, kCFNumberIntType, &value);
  return value;
}

}  // namespace

SystemProxySettings read_system_proxy_settings() {
  SystemProxySettings settings;
  // The copied dictionary is owned here and released at the end. Values fetched from it are only
  // borrowed, so they are turned into C++ strings and numbers before the release. On null the
  // default settings go back, with no proxy and no exceptions.
  CFDictionaryRef proxies = SCDynamicStoreCopyProxies(nullptr);
  if (proxies == nullptr) return settings;
  settings.bypass_style = BypassStyle::kMacos;
  settings.proxies = macos_proxy_map(
      int_of(proxies, kSCPropNetProxiesHTTPSEnable) != 0,
      text_of(static_cast<CFStringRef>(CFDictionaryGetValue(proxies, kSCPropNetProxiesHTTPSProxy))),
      int_of(proxies, kSCPropNetProxiesHTTPSPort));
  settings.exclude_simple_hostnames = int_of(proxies, kSCPropNetProxiesExcludeSimpleHostnames) != 0;
  auto exceptions = static_cast<CFArrayRef>(CFDictionaryGetValue(proxies, kSCPropNetProxiesExceptionsList));
  if (exceptions != nullptr && CFGetTypeID(exceptions) == CFArrayGetTypeID()) {
    for (CFIndex i = 0; i < CFArrayGetCount(exceptions); ++i) {
      std::string pattern = text_of(static_cast<CFStringRef>(CFArrayGetValueAtIndex(exceptions, i)));
      if (!pattern.empty()) settings.exceptions.push_back(pattern);
    }
  }
  CFRelease(proxies);
  return settings;
}

// With false, system proxies count only when the environment has no proxy entries at all.
bool system_proxy_fallback_applies() { return false; }

}  // namespace kelvo::network

#endif
