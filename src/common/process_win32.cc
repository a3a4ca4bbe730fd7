// Child processes on Windows (see process.h for the promises kept).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <system_error>
#include <string_view>
#include <thread>
#include <utility>

#include "common/process.h"
#include "common/command_line_win32.h"
#include "common/path_text.h"

namespace kelvo {
namespace {


// What a child ended by kill() reports, as a POSIX child ended by SIGKILL.
constexpr int kKilledStatus = -9;
// Windows records this exit code for a child ended here, but callers don't see it from kill(),
// which stores kKilledStatus in status_ instead of reading the code back.
constexpr DWORD kTerminatedExitCode = 137;
// Serves both as the pipe's buffer size and as the cap on a single read in read_output().
constexpr DWORD kPipeBufferBytes = 65536;

// Reads the calling thread's last error, so it has to run before another Win32 call can replace
// that value.
std::string last_error_text() { return std::system_category().message(static_cast<int>(::GetLastError())); }

std::wstring widen(const std::string& text) { return path_from_utf8(text).native(); }

// A handle closed when it goes out of scope.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  // CreateFileW and CreateNamedPipeW report failure as INVALID_HANDLE_VALUE, CreateEventW and
  // CreateJobObjectW as null. Folding both into null lets one bool test cover them all.
  explicit OwnedHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    reset();
    handle_ = std::exchange(other.handle_, nullptr);
    return *this;
  }
  ~OwnedHandle() { reset(); }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};


// Builds the single string that CreateProcessW takes in place of an argument array. The arguments
// tool, a b and an empty one become: tool "a b" "".
std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& argument : argv) {
    if (!line.empty()) line += L' ';
    append_quoted_argument(line, widen(argument));
  }
  return line;
}

// Tests that the name exists and is not a folder. Whether the file can really run shows later,
// when CreateProcessW tries it.
bool is_executable_file(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// `name`, and `name` with ".exe" and ".com" when it has no extension of its
// own. Scripts (.cmd, .bat) are never candidates: they need a shell.
std::vector<std::filesystem::path> executable_names(const std::filesystem::path& name) {
  // The name tool gives tool.exe and then tool.com, in the order they are tried, and not the bare
  // tool. A dot anywhere after the start of the last part counts as an extension, so tool.v2 is
  // tried exactly as given.
  if (name.has_extension()) return {name};
  std::filesystem::path exe = name;
  std::filesystem::path com = name;
  return {exe += L".exe", com += L".com"};
}

SECURITY_ATTRIBUTES inheritable() { return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

// Reading needs a file that exists; writing creates it or empties the one that is there. The
// handle is inheritable because it goes into the child's handle list.
OwnedHandle open_or_throw(const std::filesystem::path& path, bool for_reading) {
  SECURITY_ATTRIBUTES attributes = inheritable();
  HANDLE handle = ::CreateFileW(path.c_str(), for_reading ? GENERIC_READ : GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                for_reading ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw SpawnError(utf8_of(path) + ": " + last_error_text());
  return OwnedHandle(handle);
}

// The inheritable handle the child gets for one standard stream; null for
// kInherit (the parent's own is duplicated) and kPipe (made by the caller).
OwnedHandle stream_source(const StreamSpec& stream, bool for_reading, DWORD standard) {
  switch (stream.mode) {
    case StreamMode::kPipe:
    case StreamMode::kCapture:
      return OwnedHandle();
    case StreamMode::kInherit: {
      HANDLE own = ::GetStdHandle(standard);
      HANDLE copy = nullptr;
      if (own == nullptr || own == INVALID_HANDLE_VALUE ||
          !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                             DUPLICATE_SAME_ACCESS)) {
        return open_or_throw(L"NUL", for_reading);
      }
      return OwnedHandle(copy);
    }
    case StreamMode::kNull:
      return open_or_throw(L"NUL", for_reading);
    case StreamMode::kFile:
      return open_or_throw(stream.file, for_reading);
  }
  return OwnedHandle();
}

// An output pipe whose read end allows waits with a time-out (overlapped
// reads); anonymous pipes do not. The write end is the child's, inheritable.
std::pair<OwnedHandle, OwnedHandle> output_pipe() {
  // Process id, counter and tick count together keep names apart: process 1234 making its first
  // pipe at tick 5000 ends the name in 1234-0-5000. The counter is atomic because several threads
  // may start children at once.
  static std::atomic<unsigned> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\kelvo-child-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial++) + L"-" + std::to_wstring(::GetTickCount64());
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if the name is already in use, and the limit
  // of one instance leaves room for a single writer. The null security attributes keep the read
  // end from being inherited.
  OwnedHandle reader(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                        0, kPipeBufferBytes, 0, nullptr));
  if (!reader) throw SpawnError("pipe: " + last_error_text());
  SECURITY_ATTRIBUTES attributes = inheritable();
  // Opening the name connects the pipe at once, so no ConnectNamedPipe call is needed. This end is
  // not overlapped, since a child expects ordinary blocking writes on its standard output.
  OwnedHandle writer(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
  if (!writer) throw SpawnError("pipe: " + last_error_text());
  return {std::move(reader), std::move(writer)};
}

// The standard error pipe of kCapture: a plain one, read to its end by a
// thread of the child. Only the write end is the child's, inheritable.
std::pair<OwnedHandle, OwnedHandle> error_pipe() {
  SECURITY_ATTRIBUTES attributes = inheritable();
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  if (!::CreatePipe(&reader, &writer, &attributes, kPipeBufferBytes)) throw SpawnError("pipe: " + last_error_text());
  OwnedHandle read_end(reader);
  OwnedHandle write_end(writer);
  if (!::SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0)) throw SpawnError("pipe: " + last_error_text());
  return {std::move(read_end), std::move(write_end)};
}

// Reads the error pipe until every writer has gone.
void read_to_end(HANDLE pipe, OutputTail& tail) {
  char buffer[16384];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) tail.append(std::string_view(buffer, got));
}

// A job of its own for each child: killed with it when its last handle
// (ours) closes, so also when this process ends however it ends.
OwnedHandle child_job(const ChildLimits& limits) {
  OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) throw SpawnError("job object: " + last_error_text());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  // The limit applies to each process in the job separately, not to their sum.
  if (limits.memory_bytes) {
    info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    info.ProcessMemoryLimit = static_cast<SIZE_T>(*limits.memory_bytes);
  }
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) {
    throw SpawnError("job object: " + last_error_text());
  }
  return job;
}

// Exactly these handles reach the child, whatever other threads make
// inheritable meanwhile.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    // The first call is expected to fail; it is made to learn how many bytes the list needs.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size) ||
        !::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      throw SpawnError("handle list: " + last_error_text());
    }
  }
  // The list lives inside storage_, so it is torn down here, before the members are freed.
  ~InheritedHandles() { ::DeleteProcThreadAttributeList(list_); }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  // The attribute list keeps a pointer to this array rather than a copy, so the vector must stay
  // unchanged and alive until CreateProcessW has returned.
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

// Quotes one argument so that the usual C runtime parsing gives back the same text. Backslashes
// are literal there unless a run of them leads up to a quote, so they are counted and written out
// once the next character is known.
void append_quoted_argument(std::wstring& line, const std::wstring& argument) {
  // An empty argument needs quotes too, or it would vanish from the line. Backslashes alone don't
  // call for quoting: C:\x goes through unchanged.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote the run is doubled and one more backslash escapes the quote itself: one
    // backslash and a quote become three backslashes and a quote. Before other characters the run
    // is copied as it is.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

struct ChildProcess::Handles {
  OwnedHandle process;
  OwnedHandle job;
  OwnedHandle output;       // read end of the output pipe (overlapped), or null
  OwnedHandle read_done;    // event of the overlapped read
  OVERLAPPED read{};        // the read in flight while reading
  bool read_pending = false;
  OwnedHandle error;        // read end of the error pipe (kCapture), or null
  std::thread error_reader; // reads `error` into the child's tail until its end
};

std::optional<std::filesystem::path> find_executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::filesystem::path given = path_from_utf8(name);
  // A name with a slash or a drive, even C:tool, is taken as a path and PATH is not consulted.
  if (name.find_first_of("/\\") != std::string::npos || given.has_root_name()) {
    for (const auto& candidate : executable_names(given)) {
      if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
  }
  const wchar_t* path_env = ::_wgetenv(L"PATH");
  // An unset PATH acts as an empty one: the loop does not run and nothing is found.
  const std::wstring search = path_env ? path_env : L"";
  std::size_t start = 0;
  while (start < search.size()) {
    std::size_t end = search.find(L';', start);
    if (end == std::wstring::npos) end = search.size();
    const std::wstring folder = search.substr(start, end - start);
    // Steps past the separator. For C:\a;;D:\b the starts are 0, 5 and 6, then 11, which is beyond
    // the size of 10 and ends the loop.
    start = end + 1;
    // Joining an empty entry with the name would give a path relative to the current folder.
    if (folder.empty()) continue;
    for (const auto& candidate : executable_names(std::filesystem::path(folder) / given)) {
      if (is_executable_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

ChildProcess::ChildProcess(const ProcessOptions& options) {
  if (options.argv.empty()) throw SpawnError("empty command");
  if (options.pass_fd >= 0) throw SpawnError(options.argv[0] + ": passing a descriptor is not supported here");
  std::optional<std::filesystem::path> program = find_executable(options.argv[0]);
  if (!program) throw SpawnError(options.argv[0] + ": not found");

  auto handles = std::make_unique<Handles>();
  OwnedHandle stdin_source =
      stream_source(options.in.mode == StreamMode::kPipe ? StreamSpec{} : options.in, true, STD_INPUT_HANDLE);
  OwnedHandle stdout_source = stream_source(options.out, false, STD_OUTPUT_HANDLE);
  OwnedHandle stderr_source = stream_source(options.err, false, STD_ERROR_HANDLE);
  if (options.out.mode == StreamMode::kPipe) {
    auto [reader, writer] = output_pipe();
    handles->output = std::move(reader);
    stdout_source = std::move(writer);
    handles->read_done = OwnedHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!handles->read_done) throw SpawnError("event: " + last_error_text());
  }
  if (options.err.mode == StreamMode::kCapture) {
    auto [reader, writer] = error_pipe();
    handles->error = std::move(reader);
    stderr_source = std::move(writer);
  }
  handles->job = child_job(options.limits);

  const InheritedHandles inherited({stdin_source.get(), stdout_source.get(), stderr_source.get()});
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = stdin_source.get();
  startup.StartupInfo.hStdOutput = stdout_source.get();
  startup.StartupInfo.hStdError = stderr_source.get();
  startup.lpAttributeList = inherited.list();
  std::wstring line = command_line(options.argv);
  PROCESS_INFORMATION started{};
  // Suspended until it is in its job: nothing it starts can escape it.
  if (!::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                            EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &startup.StartupInfo, &started)) {
    throw SpawnError(options.argv[0] + ": " + last_error_text());
  }
  handles->process = OwnedHandle(started.hProcess);
  OwnedHandle thread(started.hThread);
  if (!::AssignProcessToJobObject(handles->job.get(), started.hProcess)) {
    const std::string error = last_error_text();
    ::TerminateProcess(started.hProcess, kTerminatedExitCode);
    ::WaitForSingleObject(started.hProcess, INFINITE);
    throw SpawnError(options.argv[0] + ": job object: " + error);
  }
  ::ResumeThread(thread.get());
  pid_ = static_cast<int>(started.dwProcessId);
  if (handles->error) {
    handles->error_reader = std::thread(read_to_end, handles->error.get(), std::ref(*error_tail_));
  }
  handles_ = handles.release();
  // Only the child holds the write end now: the pipe reaches its end when
  // the child (and whatever inherited it) is gone.
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      output_fd_(other.output_fd_),
      error_tail_(std::move(other.error_tail_)),
      status_(other.status_),
      handles_(other.handles_) {
  other.pid_ = -1;
  other.output_fd_ = -1;
  other.handles_ = nullptr;
}

ChildProcess::~ChildProcess() {
  close_output();
  if (handles_ != nullptr && !status_) kill();
  if (handles_ != nullptr && handles_->error_reader.joinable()) {
    // Whatever the child started still holds the error pipe: it goes now,
    // as it would when the job's handle closes, so that the pipe ends.
    ::TerminateJobObject(handles_->job.get(), kTerminatedExitCode);
    handles_->error_reader.join();
  }
  delete handles_;
}

void ChildProcess::read_error(std::chrono::milliseconds) {}

std::string ChildProcess::error_text() {
  if (handles_ != nullptr && status_ && handles_->error_reader.joinable()) {
    // Once the child has ended, what it wrote is read to the pipe's end.
    ::TerminateJobObject(handles_->job.get(), kTerminatedExitCode);
    handles_->error_reader.join();
  }
  return error_tail_ ? error_tail_->text() : std::string();
}

// A positive count is data, nullopt means the time ran out with nothing read, and 0 means there is
// no more to expect: the pipe has ended, failed, been closed or was not asked for.
std::optional<std::size_t> ChildProcess::read_output(char* buffer, std::size_t size,
                                                     std::chrono::milliseconds timeout) {
  if (handles_ == nullptr || !handles_->output) return 0;
  Handles& h = *handles_;
  // One read at a time into `buffer`; a read that runs out of time is
  // cancelled before returning, so the buffer is never written later.
  h.read = OVERLAPPED{};
  h.read.hEvent = h.read_done.get();
  ::ResetEvent(h.read_done.get());
  DWORD got = 0;
  // A request for 100000 bytes asks for 65536, so callers must be ready for short reads.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, kPipeBufferBytes));
  // Output already in the pipe is returned at once, whatever the time-out.
  if (::ReadFile(h.output.get(), buffer, want, &got, &h.read)) return got;
  DWORD error = ::GetLastError();
  if (error == ERROR_BROKEN_PIPE) return 0;
  if (error != ERROR_IO_PENDING) return 0;
  // A negative time-out counts as 0, which makes this a plain poll.
  const DWORD waited = ::WaitForSingleObject(h.read_done.get(), static_cast<DWORD>(std::max<long long>(timeout.count(), 0)));
  // Cancelling is just a request. GetOverlappedResult below, told to wait, returns once the read
  // has really finished, and until then the system may still write to the buffer and to h.read.
  if (waited != WAIT_OBJECT_0) ::CancelIoEx(h.output.get(), &h.read);
  if (::GetOverlappedResult(h.output.get(), &h.read, &got, TRUE)) {
    // Data can arrive between the time-out and the cancellation. If 20 bytes did, they are
    // returned here and not lost as a time-out.
    if (waited == WAIT_OBJECT_0 || got > 0) return got;
    return std::nullopt;
  }
  error = ::GetLastError();
  if (error == ERROR_OPERATION_ABORTED) return std::nullopt;
  return 0;  // ERROR_BROKEN_PIPE: every writer has gone
}

void ChildProcess::close_output() {
  // Later read_output() calls then return 0, and a child that goes on writing to the pipe gets an
  // error.
  if (handles_ != nullptr) handles_->output.reset();
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  // Once known, the status is kept and returned without asking Windows again.
  if (status_ || handles_ == nullptr) return status_;
  const DWORD waited =
      ::WaitForSingleObject(handles_->process.get(), static_cast<DWORD>(std::max<long long>(timeout.count(), 0)));
  // Still running: status_ stays unset, so the caller can wait again.
  if (waited == WAIT_TIMEOUT) return std::nullopt;
  DWORD code = 0;
  // A failed wait or an unreadable exit code is stored as -1. Large codes turn negative in the
  // cast: 0xC0000005 becomes -1073741819.
  status_ = waited == WAIT_OBJECT_0 && ::GetExitCodeProcess(handles_->process.get(), &code) ? static_cast<int>(code) : -1;
  return status_;
}

int ChildProcess::wait() {
  if (status_ || handles_ == nullptr) return status_.value_or(-1);
  return *wait_for(std::chrono::milliseconds(INFINITE - 1));
}

void ChildProcess::kill() {
  // A child whose status is already known is left alone, so a real exit code is not overwritten.
  if (handles_ == nullptr || status_) return;
  // The whole job: the child and everything it started.
  ::TerminateJobObject(handles_->job.get(), kTerminatedExitCode);
  ::TerminateProcess(handles_->process.get(), kTerminatedExitCode);
  ::WaitForSingleObject(handles_->process.get(), INFINITE);
  // Set even if the child ended by itself just before the call, since its exit code had not been
  // collected.
  status_ = kKilledStatus;
}

}  // namespace kelvo
