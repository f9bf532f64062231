#pragma once
// What the Windows files of io/ and proc/ share: UTF-8 and UTF-16 both ways, the calling
// thread's last error, the system's text for an error. Windows only; no other file includes it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace io {

// UTF-8 to UTF-16 and back; an invalid sequence becomes U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// GetLastError() of the calling thread as an error code of the system category.
std::error_code win_error();
inline std::error_code win_error(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

// FormatMessageW's text for `code`, in UTF-8, without the final line end and full stop kept
// as the system writes it; "Unknown error" when the system has none.
std::string win_message(DWORD code);

// The descriptors of the files this process made to write (io::open_file, and their copies
// above the standard ones), which the working directory's watch counts as its own, as the
// descriptors Linux lists: noted when made, forgotten when closed.
void note_own_descriptor(int fd);
void forget_own_descriptor(int fd);
bool is_own_descriptor(int fd);

// Owns one HANDLE (or none). Move-only; closes it when destroyed.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr && handle_ != handle) ::CloseHandle(handle_);
    handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace io
