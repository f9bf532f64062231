#pragma once
// The few services of the operating system that the suite and the stand-in reach by name:
// the process and thread ids, the environment, the standard streams, files and directories
// by path, a lock on a directory, the random source and the running executable's path. One
// implementation per system (os.cpp for POSIX systems, os_windows.cpp).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <system_error>

#include "io/fd.hpp"
#include "io/result.hpp"

namespace io {

unsigned long process_id();

// The system's own text for the error number `code` ("No such file or directory"), safe on
// any thread; "Unknown error" when the system has none.
std::string system_message(int code);
// The calling thread's system-wide id (what a debugger or the process list shows).
std::uint64_t thread_id();
// Names the calling thread for debuggers and the process list, which show 15 bytes of it.
void name_thread(const std::string& name);

// Ignores SIGPIPE, so that a write to a pipe no one reads fails with EPIPE instead of ending
// the process; nothing on Windows, where such a write only fails.
void ignore_broken_pipes();
// Ignores SIGXFSZ, so that a write past the file-size limit fails with EFBIG; nothing on Windows.
void ignore_file_size_signal();
// Gives SIGCHLD its default action back when the process was started with it ignored, as a
// parent may leave it across exec: with SIGCHLD ignored the system reaps every child as it
// ends, and how it ended is lost. Nothing on Windows.
void keep_exit_statuses();
// The limit of the main thread's stack; none when it is unlimited or fixed at link time
// (Windows).
std::optional<std::size_t> stack_limit();
// The calling thread's signal mask, kept aside while every signal is blocked; nothing on
// Windows.
struct SignalMask {
  alignas(8) unsigned char bytes[128];
};
SignalMask block_all_signals();
void restore_signals(const SignalMask& mask);
// Makes the standard streams carry bytes unchanged (on Windows: binary mode, so no CR is
// added before LF); nothing on POSIX systems.
void prepare_standard_streams();
// Whether `fd` is a terminal that shows colour sequences: any terminal on POSIX systems, a
// console that takes virtual-terminal sequences on Windows (they are turned on for it).
bool is_terminal(int fd);

// Sets or removes a variable of this process's environment (on Windows the value is UTF-8,
// stored as UTF-16, as env_value reads it back).
[[nodiscard]] std::error_code set_env(const char* name, const std::string& value);
[[nodiscard]] std::error_code unset_env(const char* name);

// What ends the name of an executable: "" on POSIX systems, ".exe" on Windows.
extern const std::string_view EXECUTABLE_SUFFIX;
// What separates the parts of a path as the system writes it: '/', or '\\' on Windows.
extern const char PATH_SEPARATOR;
// The value of one variable of this process's environment, in UTF-8 (on Windows read as
// UTF-16, whatever the code page); none when it is not set.
std::optional<std::string> env_value(const char* name);
// A path from UTF-8 text, and its UTF-8 text: on Windows, whose paths are UTF-16, converted
// (a std::string would be read in the code page); elsewhere the bytes as they are.
std::filesystem::path utf8_path(std::string_view text);
std::string path_text(const std::filesystem::path& path);
// The arguments the program was started with, argv's: its bytes on POSIX systems; on Windows,
// where argv is in the code page, the UTF-16 command line's, in UTF-8 (argv's bytes when
// that line splits into another count).
std::vector<std::string> arguments(int argc, char** argv);
// This process's environment, "NAME=value" entries in the order the system lists them.
std::vector<std::string> environment();

// 8 bytes of the system's random source; none when it gives none.
std::optional<std::uint64_t> random_u64();
// The working directory; none when it cannot be told.
std::optional<std::string> current_directory();
// The full path of the running executable (io/host.hpp's own_executable_path, as a path:
// on Windows from the system's UTF-16 path); empty when it cannot be told.
std::filesystem::path own_executable();

// How open_file opens: truncating (created when missing), or creating a file that must not
// exist yet (an entry already there is file_exists, a link included).
enum class Create { truncate, exclusive };
// Opens `path` for writing, not inherited by children; `mode` as for a new file's permissions
// on POSIX systems.
Result<UniqueFd> open_file(const std::filesystem::path& path, Create how, unsigned mode);
// Makes the directory `path` (its parent must exist); file_exists when an entry is there.
[[nodiscard]] std::error_code make_directory(const std::filesystem::path& path, unsigned mode);
// Puts `from` in the place of `to` in one step, replacing what `to` was.
[[nodiscard]] std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes the file `path`, quietly.
void remove_file(const std::filesystem::path& path);
// Whether something is at `path`, links followed; whether that is a regular file.
bool exists(const std::filesystem::path& path);
bool is_regular_file(const std::filesystem::path& path);

// The handle of a lock on the directory `dir` that only processes using this same lock
// respect; try_lock takes it without waiting: resource_unavailable_try_again while another
// holds it. The lock goes when the descriptor is closed.
Result<UniqueFd> open_directory_lock(const std::filesystem::path& dir);
[[nodiscard]] std::error_code try_lock(int fd);

}  // namespace io
