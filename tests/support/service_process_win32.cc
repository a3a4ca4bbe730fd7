// The service as a child of a Windows test: kelvo.exe beside the test
// program, in a job of its own (killed with the test program however that
// ends), APPDATA pointing at the test's folder.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "common/command_line_win32.h"
#include "support/service_process.h"

namespace kelvo::testkit {
namespace {

constexpr int kKilledStatus = -9;  // as a POSIX child ended by SIGKILL
constexpr DWORD kTerminatedExitCode = 137;

// The buffer starts at 32768 characters and is cut to the length the call returns, so no trailing
// zeros enter the path.
std::filesystem::path program_folder() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path();
}

std::wstring wide(const std::string& text) { return std::filesystem::path(text).wstring(); }

std::wstring upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// The environment block of the child: ours, with the options applied.
// Names are compared without case, as Windows does.
std::wstring environment_block(const ServiceOptions& options) {
  // Keying by the upper-case name lets a later set replace an inherited spelling: setting PATH
  // over Path leaves one entry, spelled PATH. The map's order also gives a block sorted by name.
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> entries;  // upper name -> (name, value)
  const auto set = [&](const std::wstring& name, const std::wstring& value) { entries[upper(name)] = {name, value}; };
  const auto unset = [&](const std::wstring& name) { entries.erase(upper(name)); };
  wchar_t* own = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring text(entry);
    // For "=C:=C:\work" the search from index 1 finds the second sign, giving the name "=C:" and
    // the value "C:\work".
    const std::size_t eq = text.find(L'=', 1);  // names like "=C:" start with '='
    if (eq != std::wstring::npos) set(text.substr(0, eq), text.substr(eq + 1));
  }
  ::FreeEnvironmentStringsW(own);
  set(L"HOME", options.home.wstring());
  set(L"USERPROFILE", options.home.wstring());
  set(L"APPDATA", (options.home / "config").wstring());
  set(L"XDG_CONFIG_HOME", (options.home / "config").wstring());
  // Inherited values go before the options apply, so these two reach the service only if a test
  // sets them; unset_env runs last and beats options.env.
  unset(L"KELVO_PORT");
  unset(L"KELVO_ASSET_ROOT");
  if (options.asset_root) set(L"KELVO_ASSET_ROOT", options.asset_root->wstring());
  for (const auto& [key, value] : options.env) set(wide(key), wide(value));
  for (const auto& key : options.unset_env) unset(wide(key));
  std::wstring block;
  // Each entry ends in a zero and one more closes the block: A=1, zero, B=2, zero, zero.
  for (const auto& [upper_name, entry] : entries) block += entry.first + L"=" + entry.second + L'\0';
  block += L'\0';
  return block;
}

// Opens a file whose handle a child can inherit. Sharing reads and writes lets stderr_text open
// the error file while the service still holds it.
HANDLE inheritable_file(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// Builds command line, environment and handles first, then starts the service suspended, puts it
// in its job and only then lets it run. Processes it starts later thus belong to the job too.
ServiceProcess::ServiceProcess(const ServiceOptions& options) {
  if (options.user) throw std::runtime_error("running as another user is not supported on Windows");
  const std::filesystem::path binary = program_folder() / L"kelvo.exe";
  // Stays a modifiable string because CreateProcessW may write into the command line it is given.
  std::wstring line;
  append_quoted_argument(line, binary.wstring());
  for (const std::string& argument : options.args) {
    line += L' ';
    append_quoted_argument(line, wide(argument));
  }
  std::wstring environment = environment_block(options);

  std::filesystem::create_directories(options.home);
  stderr_path_ = options.home / ("service-stderr-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".txt");
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE output_read = nullptr;
  HANDLE output_write = nullptr;
  if (!::CreatePipe(&output_read, &output_write, &inherit, 0)) throw std::runtime_error("pipe failed");
  ::SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE error_file = inheritable_file(stderr_path_, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE null_input = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);

  // Exactly these handles reach the service, whatever other threads open.
  HANDLE inherited[] = {output_write, error_file, null_input};
  // The first call only reports the size needed; the second sets up the storage. The list keeps a
  // pointer to the inherited array, so both must last until CreateProcessW has returned.
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  auto list_storage = std::make_unique<char[]>(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.get());
  ::InitializeProcThreadAttributeList(list, 1, 0, &list_size);
  ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input;
  startup.StartupInfo.hStdOutput = output_write;
  startup.StartupInfo.hStdError = error_file;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION started{};
  // Inheritance must be on for the handle list to work. Once the service has its copies, the
  // parent's are closed; a write end left open here would keep read_some from ever seeing the end
  // of output.
  const BOOL ok = ::CreateProcessW(binary.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                                       EXTENDED_STARTUPINFO_PRESENT,
                                   environment.data(), nullptr, &startup.StartupInfo, &started);
  ::DeleteProcThreadAttributeList(list);
  ::CloseHandle(output_write);
  ::CloseHandle(error_file);
  ::CloseHandle(null_input);
  // A constructor that throws gets no destructor call, so the read end is closed here.
  if (!ok) {
    ::CloseHandle(output_read);
    throw std::runtime_error("could not start " + binary.string());
  }
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Closing the last handle to the job ends everything in it, and Windows closes that handle even
  // when the test program crashes.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  ::AssignProcessToJobObject(job, started.hProcess);
  ::ResumeThread(started.hThread);
  ::CloseHandle(started.hThread);
  pid_ = static_cast<int>(started.dwProcessId);
  process_handle_ = started.hProcess;
  job_handle_ = job;
  // The descriptor takes over the pipe handle, so _close in the destructor releases both.
  stdout_fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(output_read), _O_RDONLY | _O_BINARY);
}

ServiceProcess::~ServiceProcess() {
  kill();
  if (stdout_fd_ >= 0) ::_close(stdout_fd_);
  if (job_handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(job_handle_));
  if (process_handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(process_handle_));
}

void ServiceProcess::kill() {
  if (process_handle_ == nullptr || status_) return;
  ::TerminateJobObject(static_cast<HANDLE>(job_handle_), kTerminatedExitCode);
  ::TerminateProcess(static_cast<HANDLE>(process_handle_), kTerminatedExitCode);
  ::WaitForSingleObject(static_cast<HANDLE>(process_handle_), INFINITE);
  // Recorded as a fixed value, not as the exit code passed above, so tests can expect the same -9
  // as on POSIX.
  status_ = kKilledStatus;
}

std::optional<int> ServiceProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (::WaitForSingleObject(static_cast<HANDLE>(process_handle_), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(static_cast<HANDLE>(process_handle_), &code);
  status_ = static_cast<int>(code);
  return status_;
}

long ServiceProcess::read_some(char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
  // Anonymous pipes have no waits with a time-out: look until bytes came,
  // the writer has gone, or the time is up.
  const HANDLE pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(stdout_fd_));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    DWORD available = 0;
    // Peeking fails once the writer is gone and the pipe is drained; bytes it left behind are
    // still delivered first.
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return 0;
    if (available > 0) {
      DWORD got = 0;
      // Asking for no more than is there keeps ReadFile from blocking: with 10000 bytes waiting
      // and room for 4096, it takes at most 4096 and leaves the rest for the next call.
      if (!::ReadFile(pipe, buffer, static_cast<DWORD>(std::min<std::size_t>(size, available)), &got, nullptr)) return 0;
      return static_cast<long>(got);
    }
    // Checked after the look, so even a zero timeout sees bytes that are already there.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace kelvo::testkit
