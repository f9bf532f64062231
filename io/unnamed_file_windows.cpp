#include "io/unnamed_file.hpp"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <string>

#include "io/windows.hpp"

namespace io {

UniqueFd make_unnamed_file(const std::string& directory) {
  // Windows has no unnamed files: the file has a name no one else picks and goes when its
  // handle is closed.
  static std::atomic<unsigned> counter{0};
  const std::wstring name = widen(directory) + L"\\.spool-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1));
  HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return UniqueFd();
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
  if (fd < 0) ::CloseHandle(handle);
  return UniqueFd(fd);
}

}  // namespace io
