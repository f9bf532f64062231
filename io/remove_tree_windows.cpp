#include "io/remove_tree.hpp"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "io/windows.hpp"

namespace io {

namespace {

// A file held open by another program (a virus scanner, an indexer) may not be removed for
// a moment: each removal is tried again this many times, 10 ms apart and then twice as long
// each time, about two and a half seconds in all.
constexpr int SHARING_RETRIES = 8;
constexpr auto FIRST_WAIT = std::chrono::milliseconds(10);

bool held_by_another(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
}

// Runs `remove` (true on success) until it succeeds, the error is not a sharing one, or the
// retries are spent; the error of the last try, or none.
template <typename Remove>
DWORD with_retries(Remove remove) {
  auto wait = FIRST_WAIT;
  for (int attempt = 0;; ++attempt) {
    if (remove()) return ERROR_SUCCESS;
    const DWORD code = ::GetLastError();
    if (!held_by_another(code) || attempt == SHARING_RETRIES) return code;
    std::this_thread::sleep_for(wait);
    wait *= 2;
  }
}

// Clears the read-only attribute, which keeps a file (or a directory) from being removed.
void make_removable(const std::wstring& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
}

struct Walk {
  std::optional<RemovalProblem> first;

  void note(const std::wstring& path, DWORD code) {
    if (!first) first = RemovalProblem{narrow(path), win_error(code)};
  }

  // Removes one entry that is not a directory to descend into: a file, or a link of either
  // kind (a symbolic link or a junction is removed as the entry it is, never followed).
  void remove_entry(const std::wstring& path, DWORD attributes) {
    make_removable(path, attributes);
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const DWORD code = with_retries(
        [&] { return directory ? ::RemoveDirectoryW(path.c_str()) != 0 : ::DeleteFileW(path.c_str()) != 0; });
    if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) note(path, code);
  }

  // Empties and removes the directory `root`, depth first, with a stack of its own.
  void remove_directory(const std::wstring& root, DWORD root_attributes) {
    struct Pending {
      std::wstring path;
      DWORD attributes;
      bool listed;
    };
    std::vector<Pending> stack{{root, root_attributes, false}};
    while (!stack.empty()) {
      Pending& top = stack.back();
      if (top.listed) {
        remove_entry(top.path, top.attributes);
        stack.pop_back();
        continue;
      }
      top.listed = true;
      make_removable(top.path, top.attributes);
      const std::wstring dir = top.path;
      WIN32_FIND_DATAW found{};
      HANDLE search = ::FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, 0);
      if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) note(dir, code);
        continue;
      }
      std::vector<Pending> children;
      do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = dir + L"\\" + std::wstring(name);
        const DWORD attributes = found.dwFileAttributes;
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link) {
          children.push_back({path, attributes, false});
        } else {
          remove_entry(path, attributes);
        }
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
      for (Pending& child : children) stack.push_back(std::move(child));
    }
  }
};

}  // namespace

RemovalDescription describe(const RemovalProblem& problem) {
  if (problem.mount_point) return {problem.path, "is a mount point, left alone"};
  const int code = problem.error.value();
  const std::string text = problem.error.category() == std::system_category() ? win_message(static_cast<DWORD>(code))
                                                                              : problem.error.message();
  return {problem.path, text + " (os error " + std::to_string(code) + ")"};
}

std::optional<RemovalProblem> remove_tree(const std::string& path) {
  std::wstring root = widen(path);
  while (root.size() > 3 && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
  const DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return RemovalProblem{path, win_error(code)};
  }
  Walk walk;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    walk.remove_directory(root, attributes);
  } else {
    walk.remove_entry(root, attributes);
  }
  return walk.first;
}

}  // namespace io
