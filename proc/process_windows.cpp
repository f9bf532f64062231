#include "proc/process.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "io/notice.hpp"
#include "io/windows.hpp"
#include "proc/job_windows.hpp"
#include "proc/live_work.hpp"

namespace proc {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t CHUNK = 64 * 1024;
constexpr std::size_t OUT_STREAM = 0;
constexpr std::size_t ERR_STREAM = 1;

// As on other systems: the outputs may stay open this long after vrin's exit before whoever
// holds them counts as a leak, and a job that was ended has this long to go.
constexpr auto EXIT_GRACE = std::chrono::milliseconds(100);
constexpr auto KILL_PATIENCE = std::chrono::seconds(2);

std::string_view stream_name(std::size_t slot) { return output_name(slot == OUT_STREAM); }

DWORD millis_until(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

// One argument quoted as the C runtime's command-line parser reads it back: in double quotes
// when it is empty or holds a blank or a quote; a quote gets a backslash, and the backslashes
// before a quote or before the closing quote are doubled.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += L' ';
    append_quoted(line, io::widen(argv[i]));
  }
  return line;
}

// The environment block: each "NAME=value" in UTF-16, sorted by name without regard to case
// as Windows keeps its own, each ended by a NUL and the whole by one more.
std::wstring environment_block(const std::vector<std::string>& envp) {
  std::vector<std::wstring> entries;
  for (const std::string& entry : envp) entries.push_back(io::widen(entry));
  const auto upper_name = [](const std::wstring& entry) {
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
    return name;
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const std::wstring& a, const std::wstring& b) { return upper_name(a) < upper_name(b); });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// A pipe whose one end is inheritable (the child's) and the other not (the suite's).
struct Pipe {
  io::UniqueHandle parent;
  io::UniqueHandle child;
};

std::optional<Pipe> make_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) return std::nullopt;
  Pipe pipe;
  pipe.parent.reset(child_reads ? write : read);
  pipe.child.reset(child_reads ? read : write);
  ::SetHandleInformation(pipe.parent.get(), HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

// What the run keeps of one output stream, filled by its reader thread.
struct Capture {
  std::string bytes;
  std::size_t limit = SIZE_MAX;
  bool failed = false;
  bool overflowed = false;
  bool ended = false;          // end of file: every writer let go
  std::size_t own_left = 0;    // after the exit: what the pipe held then, not read yet
  std::size_t late = 0;        // after the exit: what came beyond that
};

class ChildRun {
 public:
  explicit ChildRun(const SpawnRequest& request) : request_(request) {
    for (Capture& capture : captures_) capture.limit = request.output_limit.value_or(SIZE_MAX);
  }

  ~ChildRun() {
    for (std::size_t i = 0; i < threads_.size(); ++i) {
      if (!threads_[i].joinable()) continue;
      cancel(i);
      threads_[i].join();
    }
    if (job_) {
      ::TerminateJobObject(job_.get(), 1);
      const LiveWorkLock lock;
      std::erase(live_jobs(), job_.get());
    }
  }

  // `partial`, when given, gets what the child wrote before an error ended the run, and its
  // exit code when it had exited.
  IoResult<RawRun> run(RawRun* partial) {
    if (IoStatus started = start(); !started.ok()) return std::move(started).error();
    const Clock::time_point begun = Clock::now();
    const DWORD limit = request_.time_limit ? millis_until(begun + *request_.time_limit) : INFINITE;
    bool exited = ::WaitForSingleObject(process_.get(), limit) != WAIT_TIMEOUT;
    if (!exited) {
      note(IoError::custom(ErrorKind::TimedOut, request_.name + " did not finish within " +
                                                    std::to_string(request_.time_limit->count()) + " s"));
      exited = break_and_wait();
    }
    if (exited) {
      on_exit();
      if (!readers_done(Clock::now() + EXIT_GRACE)) end_grace();
    } else {
      ::TerminateJobObject(job_.get(), 1);
      if (::WaitForSingleObject(process_.get(), millis_until(Clock::now() + KILL_PATIENCE)) == WAIT_TIMEOUT) {
        note(IoError::custom(ErrorKind::TimedOut, request_.name + " did not end within " +
                                                      std::to_string(KILL_PATIENCE.count()) + " s of being ended"));
      }
      close_pipes_and_wait();
    }
    DWORD code = 0;
    exited = ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
    if (!::GetExitCodeProcess(process_.get(), &code)) note(IoError::from_error_code(io::win_error()));
    ::TerminateJobObject(job_.get(), 1);
    std::lock_guard<std::mutex> hold(mutex_);
    for (Capture& capture : captures_) {
      if (capture.failed) capture.bytes.clear();
    }
    RawRun got{exited ? static_cast<int>(code) : 0, std::move(captures_[OUT_STREAM].bytes),
               std::move(captures_[ERR_STREAM].bytes)};
    if (first_error_) {
      if (partial != nullptr) *partial = std::move(got);
      return *first_error_;
    }
    return got;
  }

 private:
  IoStatus start() {
    std::optional<Pipe> in = make_pipe(true);
    std::optional<Pipe> out = make_pipe(false);
    std::optional<Pipe> err = make_pipe(false);
    if (!in || !out || !err) return IoError::from_error_code(io::win_error());

    HANDLE inherited[] = {in->child.get(), out->child.get(), err->child.get()};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto storage = std::make_unique<char[]>(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return IoError::from_error_code(io::win_error());
    const std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, void (*)(LPPROC_THREAD_ATTRIBUTE_LIST)>
        cleanup(attributes, ::DeleteProcThreadAttributeList);
    // Only the three pipe ends are inherited, whatever else the suite holds as inheritable.
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                     nullptr, nullptr)) {
      return IoError::from_error_code(io::win_error());
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in->child.get();
    startup.StartupInfo.hStdOutput = out->child.get();
    startup.StartupInfo.hStdError = err->child.get();
    startup.lpAttributeList = attributes;

    std::wstring line = command_line(request_.argv);
    std::wstring environment = environment_block(request_.envp);
    // A program named without a directory is searched as the system searches a command
    // (the suite's directory, the working directory, the system's, then PATH; ".exe" added),
    // and what is found runs, whatever the arguments' first word says.
    std::wstring program = io::widen(request_.program);
    if (request_.program.find_first_of("/\\") == std::string::npos) {
      wchar_t found[MAX_PATH];
      const DWORD length = ::SearchPathW(nullptr, program.c_str(), L".exe", MAX_PATH, found, nullptr);
      if (length == 0) return IoError::from_error_code(io::win_error());
      if (length >= MAX_PATH) return IoError::from_error_code(io::win_error(ERROR_FILENAME_EXCED_RANGE));
      program.assign(found, length);
    }

    {
      // The job exists and is registered before the process does, so that the clean-up finds
      // either nothing or something it can end; the process starts suspended and runs only
      // once it is in its job, so nothing it starts escapes.
      const LiveWorkLock lock;
      job_.reset(::CreateJobObjectW(nullptr, nullptr));
      if (!job_) return IoError::from_error_code(io::win_error());
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (!::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return IoError::from_error_code(io::win_error());
      }
      live_jobs().push_back(job_.get());
      PROCESS_INFORMATION info{};
      const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                          CREATE_NEW_PROCESS_GROUP;
      if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                            environment.data(), nullptr, &startup.StartupInfo, &info)) {
        const DWORD code = ::GetLastError();
        return IoError::from_error_code(io::win_error(code));
      }
      process_.reset(info.hProcess);
      io::UniqueHandle thread(info.hThread);
      pid_ = info.dwProcessId;
      if (!::AssignProcessToJobObject(job_.get(), process_.get())) {
        const std::error_code error = io::win_error();
        ::TerminateProcess(process_.get(), 1);
        return IoError::from_error_code(error);
      }
      ::ResumeThread(thread.get());
    }
    in->child.reset();
    out->child.reset();
    err->child.reset();
    input_pipe_ = std::move(in->parent);
    output_pipes_[OUT_STREAM] = std::move(out->parent);
    output_pipes_[ERR_STREAM] = std::move(err->parent);
    for (io::UniqueHandle& done : done_) done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    start_thread(0, [this] { feed(); });
    start_thread(1, [this] { drain(OUT_STREAM); });
    start_thread(2, [this] { drain(ERR_STREAM); });
    return io::Unit{};
  }

  // The time limit is reached. Unless `timeout_signal` is SIGKILL, vrin's process group gets
  // Ctrl-Break, so that it can say where it hung, and the run goes on for TIMEOUT_GRACE: what
  // it writes meanwhile is its output. The event reaches only processes that share the
  // suite's console; without one, or when it cannot be sent, there is no grace. Whether vrin
  // exited within the grace.
  bool break_and_wait() {
    if (request_.timeout_signal == SIGKILL || !has_console()) return false;
    // Sent only while vrin lives, so that the group it names is still vrin's.
    if (::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return true;
    if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid_)) return false;
    return ::WaitForSingleObject(process_.get(), millis_until(Clock::now() + TIMEOUT_GRACE)) == WAIT_OBJECT_0;
  }

  // Whether the suite is attached to a console, which its children share.
  static bool has_console() {
    DWORD attached = 0;
    return ::GetConsoleProcessList(&attached, 1) != 0;
  }

  // Each helper thread makes its handle known (for CancelSynchronousIo) before its first
  // call that may block, and sets its event when it is done.
  template <typename Body>
  void start_thread(std::size_t index, Body body) {
    threads_[index] = std::thread([this, index, body] {
      HANDLE self = nullptr;
      ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
      {
        const std::lock_guard<std::mutex> hold(mutex_);
        handles_[index].reset(self);
      }
      body();
      ::SetEvent(done_[index].get());
    });
  }

  // Makes the blocking call of helper `index`, if any, give up.
  void cancel(std::size_t index) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (handles_[index]) ::CancelSynchronousIo(handles_[index].get());
  }

  // Writes the input, then closes it; a child that goes away or never reads ends the writing.
  void feed() {
    std::string_view rest = request_.input ? std::string_view(*request_.input) : std::string_view();
    while (!rest.empty()) {
      DWORD written = 0;
      const auto ask = static_cast<DWORD>(std::min(rest.size(), CHUNK));
      if (!::WriteFile(input_pipe_.get(), rest.data(), ask, &written, nullptr) || written == 0) break;
      rest.remove_prefix(written);
    }
    input_pipe_.reset();
  }

  // Reads one output to its end. Once vrin has exited, bytes beyond what the pipe held then
  // come from what it started: counted, not kept. A read that began before the exit was seen
  // is kept whole: it may have taken vrin's last bytes out of the pipe before they could be
  // counted there.
  void drain(std::size_t slot) {
    const auto chunk = std::make_unique_for_overwrite<char[]>(CHUNK);
    for (;;) {
      bool began_after_exit = false;
      {
        const std::lock_guard<std::mutex> hold(mutex_);
        began_after_exit = exited_;
      }
      DWORD got = 0;
      const BOOL ok = ::ReadFile(output_pipes_[slot].get(), chunk.get(), static_cast<DWORD>(CHUNK), &got, nullptr);
      const std::lock_guard<std::mutex> hold(mutex_);
      Capture& capture = captures_[slot];
      if (!ok || got == 0) {
        const DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
        if (code != ERROR_SUCCESS && code != ERROR_BROKEN_PIPE && code != ERROR_OPERATION_ABORTED) capture.failed = true;
        capture.ended = true;
        return;
      }
      std::size_t own = got;
      if (began_after_exit) {
        own = std::min(own, capture.own_left);
        capture.own_left -= own;
        capture.late += got - own;
      }
      const std::size_t room = capture.limit - capture.bytes.size();
      if (own > room) {
        capture.overflowed = true;
        own = room;
        if (!first_error_) {
          first_error_ = IoError::custom(ErrorKind::FileTooLarge, request_.name + " wrote more than " +
                                                                     size_text(*request_.output_limit) + " to " +
                                                                     std::string(stream_name(slot)));
        }
      }
      capture.bytes.append(chunk.get(), own);
    }
  }

  // vrin has exited: what its output pipes hold now is its; what comes later is not.
  void on_exit() {
    const std::lock_guard<std::mutex> hold(mutex_);
    exited_ = true;
    for (std::size_t slot : {OUT_STREAM, ERR_STREAM}) {
      DWORD available = 0;
      if (::PeekNamedPipe(output_pipes_[slot].get(), nullptr, 0, nullptr, &available, nullptr)) {
        captures_[slot].own_left = available;
      }
    }
  }

  // Whether both readers met the end of their output by `until`.
  bool readers_done(Clock::time_point until) {
    HANDLE readers[] = {done_[1].get(), done_[2].get()};
    return ::WaitForMultipleObjects(2, readers, TRUE, millis_until(until)) == WAIT_OBJECT_0;
  }

  // The grace is over and something still holds an output: the job's processes that are
  // still alive are named, then the job is ended, which lets go of the pipes.
  void end_grace() {
    std::string holders;
    if (request_.leak != LeakMode::ignore) holders = holders_text();
    ::TerminateJobObject(job_.get(), 1);
    close_pipes_and_wait();
    if (holders.empty()) return;
    if (request_.leak == LeakMode::warn) io::add_notice(holders);
    if (request_.leak == LeakMode::fail) note(IoError::custom(ErrorKind::ResourceBusy, holders));
  }

  // Waits, boundedly, for the readers once the job is ended; then makes any still blocked
  // give up.
  void close_pipes_and_wait() {
    if (!readers_done(Clock::now() + KILL_PATIENCE)) {
      cancel(1);
      cancel(2);
    }
  }

  // "<name> exited, but processes it started still hold its outputs: pid 4242 "sleep.exe"
  // (standard output); ..." with the processes of its job other than itself, by image name.
  std::string holders_text() {
    std::string open_streams;
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      const bool out_open = !captures_[OUT_STREAM].ended;
      const bool err_open = !captures_[ERR_STREAM].ended;
      open_streams = out_open && err_open ? "standard output and standard error"
                     : out_open           ? "standard output"
                                          : "standard error";
    }
    constexpr DWORD MOST = 256;
    struct {
      JOBOBJECT_BASIC_PROCESS_ID_LIST list;
      ULONG_PTR more[MOST];
    } ids{};
    if (!::QueryInformationJobObject(job_.get(), JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) return {};
    std::string text;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
      const auto pid = static_cast<DWORD>(ids.list.ProcessIdList[i]);
      if (pid == pid_) continue;
      text += text.empty() ? request_.name + " exited, but processes it started still hold its outputs: " : ", ";
      text += "pid " + std::to_string(pid) + " " + image_name(pid) + " (" + open_streams + ")";
    }
    if (text.empty()) return text;
    const std::lock_guard<std::mutex> hold(mutex_);
    for (std::size_t slot : {OUT_STREAM, ERR_STREAM}) {
      const std::size_t late = captures_[slot].late;
      if (late == 0) continue;
      text += "; " + std::to_string(late) + (late == 1 ? " byte" : " bytes") + " came on " +
              std::string(stream_name(slot)) + " after it exited";
    }
    text += "; a host that reads " + request_.name + "'s output to its end would wait for them";
    return text;
  }

  // The image name of `pid` ("sleep.exe"), quoted; "[unknown]" when it cannot be read.
  static std::string image_name(DWORD pid) {
    const io::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    wchar_t path[MAX_PATH * 2];
    DWORD length = MAX_PATH * 2;
    if (!process || !::QueryFullProcessImageNameW(process.get(), 0, path, &length)) return "[unknown]";
    std::wstring_view full(path, length);
    const std::size_t slash = full.find_last_of(L"\\/");
    if (slash != std::wstring_view::npos) full.remove_prefix(slash + 1);
    return "\"" + io::narrow(full) + "\"";
  }

  void note(IoError error) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (!first_error_) first_error_ = std::move(error);
  }

  const SpawnRequest& request_;
  io::UniqueHandle job_;
  io::UniqueHandle process_;
  DWORD pid_ = 0;
  io::UniqueHandle input_pipe_;
  std::array<io::UniqueHandle, 2> output_pipes_;
  // The writer, then the two readers: each thread, its handle, and its end.
  std::array<std::thread, 3> threads_;
  std::array<io::UniqueHandle, 3> handles_;
  std::array<io::UniqueHandle, 3> done_;
  std::mutex mutex_;
  bool exited_ = false;
  std::array<Capture, 2> captures_;
  std::optional<IoError> first_error_;
};

}  // namespace

// vrin starts in a process group of its own (CREATE_NEW_PROCESS_GROUP), the group that
// Ctrl-Break reaches at the time limit; in it Ctrl-C is off, and a Ctrl-C at the console reaches
// the suite alone, whose handler ends every live job.
IoResult<RawRun> spawn_and_capture(const SpawnRequest& request, RawRun* partial) {
  ChildRun run(request);
  return run.run(partial);
}

}  // namespace proc
