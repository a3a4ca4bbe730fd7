// A tiny window program for the helper's tests under Wine, built under
// several executable names ("Serato DJ Pro.exe", "Other App.exe",
// "Cover App.exe"). Arguments: title, x, y, client width, client height.
// It prints "ready <handle>" once its window is shown, then obeys lines on
// standard input ("move <x> <y>", "minimize", "restore", "close") and prints
// "done" after each, once the window has changed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr UINT kMove = WM_APP + 1;
constexpr UINT kMinimize = WM_APP + 2;
constexpr UINT kRestore = WM_APP + 3;

void say(const char* text) {
  std::fputs(text, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kMove:
      SetWindowPos(window, nullptr, static_cast<int>(wparam), static_cast<int>(lparam), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      say("done");
      return 0;
    case kMinimize:
      ShowWindow(window, SW_MINIMIZE);
      say("done");
      return 0;
    case kRestore:
      ShowWindow(window, SW_RESTORE);
      say("done");
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Commands arrive on standard input and are handed to the window's thread.
void read_commands(HWND window) {
  std::string line;
  while (std::getline(std::cin, line)) {
    int x = 0;
    int y = 0;
    if (std::sscanf(line.c_str(), "move %d %d", &x, &y) == 2) PostMessageW(window, kMove, x, y);
    else if (line == "minimize") PostMessageW(window, kMinimize, 0, 0);
    else if (line == "restore") PostMessageW(window, kRestore, 0, 0);
    else if (line == "close") PostMessageW(window, WM_CLOSE, 0, 0);
  }
  PostMessageW(window, WM_CLOSE, 0, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) return 2;
  const int x = std::wcstol(argv[2], nullptr, 10);
  const int y = std::wcstol(argv[3], nullptr, 10);
  RECT frame{0, 0, static_cast<LONG>(std::wcstol(argv[4], nullptr, 10)), static_cast<LONG>(std::wcstol(argv[5], nullptr, 10))};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"KelvoTestWindow";
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, L"KelvoTestWindow", argv[1], WS_OVERLAPPEDWINDOW, x, y, frame.right - frame.left,
                                frame.bottom - frame.top, nullptr, nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) return 3;
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  std::printf("ready %llu\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
  std::fflush(stdout);

  std::thread(read_commands, window).detach();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
