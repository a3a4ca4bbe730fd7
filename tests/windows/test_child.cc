// The child program of the Windows process tests (the POSIX tests use sh,
// printf and sleep). The first argument names what it does:
//   args ...          writes each further argument and "|", as UTF-8
//   print <n> <code>  writes n bytes "x", exits with code
//   streams           writes "out\n" to standard output, "err\n" to error
//   errors <n>        writes n bytes "x" and then "END" to standard error
//   sleep             sleeps until killed
//   commit <bytes>    commits that much memory, writes "allocated\n"
//   handle <value> <name>  writes "open" when the handle value names, here,
//                     an open file called <name>; else "closed"
//   parent            starts "sleep" as a kelvo::ChildProcess, writes its
//                     process id and a line feed, sleeps until killed
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>

#include "common/process.h"

namespace {

void write_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string utf8(const wchar_t* text) { return std::filesystem::path(text).string(); }

std::filesystem::path own_path() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"args") {
    std::string text;
    for (int i = 2; i < argc; ++i) text += utf8(argv[i]) + "|";
    write_out(text);
    return 0;
  }
  if (mode == L"print" && argc == 4) {
    write_out(std::string(std::wcstoul(argv[2], nullptr, 10), 'x'));
    return std::wcstol(argv[3], nullptr, 10);
  }
  if (mode == L"streams") {
    write_out("out\n");
    std::fputs("err\n", stderr);
    return 0;
  }
  if (mode == L"errors" && argc == 3) {
    const std::string text(std::wcstoul(argv[2], nullptr, 10), 'x');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputs("END", stderr);
    return 0;
  }
  if (mode == L"sleep") {
    ::Sleep(INFINITE);
    return 0;
  }
  if (mode == L"commit" && argc == 3) {
    const SIZE_T bytes = static_cast<SIZE_T>(std::wcstoull(argv[2], nullptr, 10));
    if (::VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE) == nullptr) return 3;
    write_out("allocated\n");
    return 0;
  }
  if (mode == L"handle" && argc == 4) {
    // Handle values are reused: only the file's own name tells that the
    // parent's handle itself arrived.
    const auto value = static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10));
    std::wstring name(1024, L'\0');
    const DWORD length = ::GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(value), name.data(), 1024, 0);
    name.resize(length < 1024 ? length : 0);
    const bool same = !name.empty() && std::filesystem::path(name).filename() == std::filesystem::path(argv[3]);
    write_out(same ? "open" : "closed");
    return 0;
  }
  if (mode == L"parent") {
    kelvo::ProcessOptions options;
    options.argv = {own_path().string(), "sleep"};
    options.out = {kelvo::StreamMode::kNull, {}};
    kelvo::ChildProcess child(options);
    write_out(std::to_string(child.pid()) + "\n");
    ::Sleep(INFINITE);
    return 0;
  }
  return 2;
}
