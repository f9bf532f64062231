/*
 * Carries out the io/os.hpp operations through the Win32 API and the C runtime. Text is UTF-8 on
 * the caller's side and UTF-16 towards the system, converted by widen and narrow at the border.
 * Files are opened as Win32 handles and then wrapped in C runtime descriptors by descriptor_of, so
 * callers hold a UniqueFd; is_terminal and try_lock go back from descriptor to handle. Operations
 * that have no counterpart here are empty or return an empty value.
 */
#include "io/os.hpp"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <cerrno>
#include <cwchar>

#include "io/windows.hpp"

#include <shellapi.h>

namespace io {

namespace {

// A CRT descriptor (binary mode) owning `handle`; none, with the handle closed, when the
// runtime has no descriptor to spare.
UniqueFd descriptor_of(HANDLE handle, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) ::CloseHandle(handle);
  return UniqueFd(fd);
}

// Must run straight after the failing call, before anything else can overwrite the thread's last
// error. Creating a file and creating a directory report a taken name by different codes; both
// become file_exists, so callers have one value to test.
std::error_code created_error() {
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::make_error_code(std::errc::file_exists);
  return win_error(code);
}

// Asking for no access rights is enough to read attributes, and FILE_FLAG_BACKUP_SEMANTICS is what
// lets CreateFileW open a directory. Any failure gives INVALID_FILE_ATTRIBUTES, so a link whose
// target is gone looks like a missing file.
DWORD attributes_following_links(const std::filesystem::path& path) {
  // CreateFileW follows links where GetFileAttributesW would describe the link itself.
  const UniqueHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return INVALID_FILE_ATTRIBUTES;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return INVALID_FILE_ATTRIBUTES;
  return info.dwFileAttributes;
}

}  // namespace

const std::string_view EXECUTABLE_SUFFIX = ".exe";
const char PATH_SEPARATOR = '\\';

std::optional<std::string> env_value(const char* name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // 0 is both an empty value and none at all: the error tells them apart.
    if (n == 0) return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
    // On success n leaves out the NUL. With the first buffer of 64, a value of 63 characters
    // returns 63 and is taken; one of 64 returns 65, the buffer grows to 65, and the next round
    // returns 64. It loops because the value may grow between two calls.
    if (n < value.size()) return narrow(std::wstring_view(value.data(), n));
    value.resize(n);  // too small: n is the size it needs, its NUL included
  }
}

std::filesystem::path utf8_path(std::string_view text) { return std::filesystem::path(widen(text)); }
std::string path_text(const std::filesystem::path& path) { return narrow(path.native()); }

std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  // The wide command line keeps characters that argv, in the process's code page, may have lost.
  // It is used only when it splits into as many arguments as the runtime counted; otherwise argv
  // is taken as it is.
  if (wide != nullptr && count == argc) {
    for (int i = 0; i < count; ++i) out.push_back(narrow(wide[i]));
  } else {
    out.assign(argv, argv + argc);
  }
  if (wide != nullptr) ::LocalFree(wide);
  return out;
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  // The block is a run of NUL-terminated strings closed by an empty one: "A=1", NUL, "B=2", NUL,
  // NUL gives two entries, each step being 3 + 1 characters.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) out.push_back(narrow(entry));
  ::FreeEnvironmentStringsW(block);
  return out;
}

unsigned long process_id() { return ::GetCurrentProcessId(); }

std::uint64_t thread_id() { return ::GetCurrentThreadId(); }

void name_thread(const std::string& name) {
  // SetThreadDescription (Windows 10, version 1607) where the system has it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Looked up once, on the first call; a null result is kept too, and naming a thread then does
  // nothing.
  static const auto set = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel != nullptr ? ::GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetDescription>(reinterpret_cast<void*>(found));
  }();
  if (set != nullptr) set(::GetCurrentThread(), widen(name).c_str());
}

// Windows raises no SIGPIPE: writing to a broken pipe simply fails, so there is nothing to turn
// off.
void ignore_broken_pipes() {}

void ignore_file_size_signal() {}

void keep_exit_statuses() {}

std::optional<std::size_t> stack_limit() { return std::nullopt; }

SignalMask block_all_signals() { return SignalMask{}; }

void restore_signals(const SignalMask&) {}

void prepare_standard_streams() {
  // In text mode the runtime would write each "\n" as "\r\n" and take Ctrl-Z in input as its end;
  // binary mode passes bytes unchanged.
  for (const int fd : {STANDARD_INPUT, STANDARD_OUTPUT, STANDARD_ERROR}) ::_setmode(fd, _O_BINARY);
}

// A file or a pipe has no console mode, so it gives false. Asking can have an effect: where escape
// sequence processing is off, it is turned on and left on.
bool is_terminal(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  // A console that refuses the sequences (before Windows 10) gets no colour.
  return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Both the C runtime's copies of the environment (getenv, _wgetenv) and the process's own
// (what children inherit and GetEnvironmentVariableW reads) are changed, the name and value
// taken as UTF-8 whatever the code page.
std::error_code set_env(const char* name, const std::string& value) {
  if (value.empty()) {
    // _wputenv_s would remove a variable set to nothing; the system keeps it.
    if (!::SetEnvironmentVariableW(widen(name).c_str(), L"")) return win_error();
    return {};
  }
  if (const errno_t error = ::_wputenv_s(widen(name).c_str(), widen(value).c_str()); error != 0) {
    return {error, std::generic_category()};
  }
  return {};
}

std::error_code unset_env(const char* name) {
  // An empty value is how _wputenv_s is told to remove a variable.
  if (const errno_t error = ::_wputenv_s(widen(name).c_str(), L""); error != 0) return {error, std::generic_category()};
  return {};
}

std::optional<std::uint64_t> random_u64() {
  // RtlGenRandom, exported as SystemFunction036 by advapi32.dll.
  using GenRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);
  static const auto generate = [] {
    // The library is never freed, because the function pointer taken from it is kept for the life
    // of the process.
    HMODULE advapi = ::LoadLibraryW(L"advapi32.dll");
    FARPROC found = advapi != nullptr ? ::GetProcAddress(advapi, "SystemFunction036") : nullptr;
    return reinterpret_cast<GenRandom>(reinterpret_cast<void*>(found));
  }();
  std::uint64_t value = 0;
  if (generate == nullptr || !generate(&value, sizeof value)) return std::nullopt;
  return value;
}

std::optional<std::string> current_directory() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return narrow(path.native());
}

std::filesystem::path own_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A path that does not fit is cut and the buffer's size returned, so only a smaller length
    // proves it whole: 260 in a buffer of 260 means trying again with 520.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

Result<UniqueFd> open_file(const std::filesystem::path& path, Create how, unsigned) {
  // Sharing for delete lets the file be renamed or removed while this descriptor is still open.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, how == Create::truncate ? CREATE_ALWAYS : CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return created_error();
  // From here the handle belongs to the descriptor, or is already closed, so the failure path must
  // not close it again.
  UniqueFd fd = descriptor_of(handle, 0);
  if (!fd) return last_error();
  note_own_descriptor(fd.get());
  return fd;
}

std::error_code make_directory(const std::filesystem::path& path, unsigned) {
  if (!::CreateDirectoryW(path.c_str(), nullptr)) return created_error();
  return {};
}

std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target would make the move fail. Copying is not
  // allowed for, so a move of a file to another volume fails.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return win_error();
  return {};
}

void remove_file(const std::filesystem::path& path) { ::DeleteFileW(path.c_str()); }

bool exists(const std::filesystem::path& path) { return attributes_following_links(path) != INVALID_FILE_ATTRIBUTES; }

bool is_regular_file(const std::filesystem::path& path) {
  const DWORD attributes = attributes_following_links(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A directory cannot be locked itself: the lock is on a file in it, made on first use and
// left there.
Result<UniqueFd> open_directory_lock(const std::filesystem::path& dir) {
  // Full sharing lets every contender open the file; they are kept apart by the lock in try_lock,
  // not by a failing open.
  HANDLE handle = ::CreateFileW((dir / L".vrin-lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return win_error();
  UniqueFd fd = descriptor_of(handle, 0);
  if (!fd) return last_error();
  return fd;
}

std::error_code try_lock(int fd) {
  // The zeroed offset and the two MAXDWORD halves of the length cover the range from byte 0 on,
  // which may be locked even though the file is empty.
  OVERLAPPED whole{};
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    return {};
  }
  const DWORD code = ::GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  }
  return win_error(code);
}

}  // namespace io
