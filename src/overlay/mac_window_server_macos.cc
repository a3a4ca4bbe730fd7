// The macOS backend's window server and process table reads.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <libproc.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "overlay/geometry_backend.h"
#include "overlay/mac_geometry.h"
#include "overlay/mac_window_server.h"

namespace kelvo::overlay {
namespace {

// Limits the conversion buffer, not the text itself: at 4 bytes per UTF-16 unit plus a terminator,
// 8191 units need 32765 bytes and fit, while 8192 need 32769 and do not.
constexpr CFIndex kMaxTextBytes = 32768;
constexpr uint32_t kPathBytes = 4096;

// A value read from a description: text, number, boolean or dictionary.
// Values are not owned (the list owns them) and are never released.
struct Value {
  // Tells which of the fields below holds the value; the others keep their defaults.
  enum class Kind { kNone, kText, kNumber, kBoolean, kDictionary } kind = Kind::kNone;
  std::string text;
  double number = 0;
  bool boolean = false;
  CFDictionaryRef dictionary = nullptr;
};

// Copies Core Foundation data into plain structs, so no reference into a window list outlives
// window_list(). The key cache is the only state that changes after construction, and it has its
// own lock, which lets several threads call at once.
class SystemWindowServer : public MacWindowServer {
 public:
  SystemWindowServer()
      : string_type_(CFStringGetTypeID()),
        number_type_(CFNumberGetTypeID()),
        boolean_type_(CFBooleanGetTypeID()),
        dictionary_type_(CFDictionaryGetTypeID()) {}

  std::optional<std::vector<MacWindowInfo>> window_list() override {
    const CFArrayRef list = CGWindowListCopyWindowInfo(kCGWindowListExcludeDesktopElements, kCGNullWindowID);
    if (list == nullptr) return std::nullopt;
    // The Copy call hands over ownership, so the list is released on every way out, exceptions
    // included. The descriptions and their values are borrowed from it and must not be used after
    // that.
    std::unique_ptr<const void, void (*)(CFTypeRef)> release(list, CFRelease);
    std::vector<MacWindowInfo> windows;
    const CFIndex count = CFArrayGetCount(list);
    windows.reserve(static_cast<std::size_t>(count));
    for (CFIndex i = 0; i < count; ++i) {
      const auto* description = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i));
      windows.push_back(describe(description));
    }
    return windows;
  }

  std::optional<std::string> process_path(long pid) override {
    char buffer[kPathBytes];
    const int length = proc_pidpath(static_cast<int>(pid), buffer, kPathBytes);
    if (length <= 0) return std::nullopt;
    // Built from the returned length, so it does not depend on a terminator in the buffer.
    return std::string(buffer, static_cast<std::size_t>(length));
  }

  std::optional<bool> screen_capture_preflight() override {
    // A weakly linked function has a null address on systems that lack it, and calling it there
    // would crash.
    if (&CGPreflightScreenCaptureAccess == nullptr) return std::nullopt;
    return CGPreflightScreenCaptureAccess();
  }

  long own_pid() override { return static_cast<long>(getpid()); }

 private:
  // The CFString for a key name, created on first use and kept.
  CFStringRef key(const char* name) {
    std::lock_guard<std::mutex> lock(keys_mutex_);
    // A new name inserts a null entry, which the next line fills; if creation fails, the null
    // stays and the next call tries again. Strings are never released, so the returned reference
    // stays valid after the lock is gone.
    auto& found = keys_[name];
    if (found == nullptr) found = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
    return found;
  }

  Value value(CFDictionaryRef dictionary, const char* name) {
    Value out;
    const CFTypeRef found = CFDictionaryGetValue(dictionary, key(name));
    if (found == nullptr) return out;
    // The type is checked before any cast, because the typed Core Foundation getters expect
    // exactly their own type.
    const CFTypeID type = CFGetTypeID(found);
    if (type == string_type_) {
      out.kind = Value::Kind::kText;
      // The length counts UTF-16 units, and UTF-8 needs at most three bytes for each, so four plus
      // the terminator is always enough.
      const CFIndex size = CFStringGetLength(static_cast<CFStringRef>(found)) * 4 + 1;
      // Over-long text keeps the kind kText with an empty string, so text() returns "" rather than
      // nothing. MacGeometry then treats such a window name like a missing title.
      if (size > kMaxTextBytes) return out;
      std::string buffer(static_cast<std::size_t>(size), '\0');
      if (CFStringGetCString(static_cast<CFStringRef>(found), buffer.data(), size, kCFStringEncodingUTF8)) {
        // Going through c_str() stops at the terminator and drops the unused rest of the buffer.
        out.text = buffer.c_str();
      }
    } else if (type == number_type_) {
      // The call returns false for a lossy conversion too; the kind then stays kNone and number()
      // returns nothing.
      if (CFNumberGetValue(static_cast<CFNumberRef>(found), kCFNumberDoubleType, &out.number)) out.kind = Value::Kind::kNumber;
    } else if (type == boolean_type_) {
      out.kind = Value::Kind::kBoolean;
      out.boolean = CFBooleanGetValue(static_cast<CFBooleanRef>(found));
    } else if (type == dictionary_type_) {
      out.kind = Value::Kind::kDictionary;
      out.dictionary = static_cast<CFDictionaryRef>(found);
    }
    return out;
  }

  std::optional<std::string> text(CFDictionaryRef dictionary, const char* name) {
    Value found = value(dictionary, name);
    if (found.kind != Value::Kind::kText) return std::nullopt;
    return std::move(found.text);
  }

  std::optional<double> number(CFDictionaryRef dictionary, const char* name) {
    const Value found = value(dictionary, name);
    if (found.kind != Value::Kind::kNumber) return std::nullopt;
    return found.number;
  }

  MacWindowInfo describe(CFDictionaryRef description) {
    MacWindowInfo window;
    window.owner_name = text(description, "kCGWindowOwnerName");
    window.name = text(description, "kCGWindowName");
    window.owner_pid = number(description, "kCGWindowOwnerPID");
    const Value bounds = value(description, "kCGWindowBounds");
    if (bounds.kind == Value::Kind::kDictionary) {
      // Set for any bounds dictionary, even an incomplete one, whose missing numbers read as 0. A
      // zero width or height later makes the window count as not visible.
      window.has_bounds = true;
      window.bounds = {number(bounds.dictionary, "X").value_or(0), number(bounds.dictionary, "Y").value_or(0),
                       number(bounds.dictionary, "Width").value_or(0), number(bounds.dictionary, "Height").value_or(0)};
    }
    const Value onscreen = value(description, "kCGWindowIsOnscreen");
    // Left empty when the key is absent or not a boolean, which MacGeometry reads as off screen.
    if (onscreen.kind == Value::Kind::kBoolean) window.onscreen = onscreen.boolean;
    window.layer = number(description, "kCGWindowLayer");
    window.alpha = number(description, "kCGWindowAlpha");
    window.number = number(description, "kCGWindowNumber");
    return window;
  }

  // Taken once at start, read-only afterwards.
  const CFTypeID string_type_;
  const CFTypeID number_type_;
  const CFTypeID boolean_type_;
  const CFTypeID dictionary_type_;

  std::mutex keys_mutex_;                        // guards keys_
  std::map<std::string, CFStringRef> keys_;      // kept for the life of the process
};

}  // namespace

// Ownership is nested: the caller owns the backend, which owns the window server and its key
// cache.
std::unique_ptr<GeometryBackend> create_geometry_backend() {
  return std::make_unique<MacGeometry>(std::make_unique<SystemWindowServer>());
}

}  // namespace kelvo::overlay
