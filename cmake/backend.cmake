# VCL_PROC_BACKEND chooses the platform files of proc/ and io/ (and the few of suite/):
# "linux" (the default on Linux), "posix" (the default elsewhere; on Linux it builds what
# macOS and the BSDs run) or "windows" (the only one, and the default, on Windows). Each
# platform file is named for its platform: *_linux.cpp, *_posix.cpp, *_macos.cpp,
# *_freebsd.cpp, *_windows.cpp; the files without a platform in their name build everywhere
# but on Windows, where the Win32 API takes their place (Job Objects for process groups, the
# process handle for the exit, LockFileEx for flock).
if(WIN32)
  set(vcl_default_backend windows)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(vcl_default_backend linux)
else()
  set(vcl_default_backend posix)
endif()
set(VCL_PROC_BACKEND ${vcl_default_backend} CACHE STRING "The process layer's backend: linux, posix or windows")
set_property(CACHE VCL_PROC_BACKEND PROPERTY STRINGS linux posix windows)
if(WIN32 AND NOT VCL_PROC_BACKEND STREQUAL "windows")
  message(FATAL_ERROR "Windows builds VCL_PROC_BACKEND=windows only, not ${VCL_PROC_BACKEND}")
endif()

# What linux and posix share: the POSIX files of io/, proc/ and suite/.
set(vcl_posix_io_sources io/directory_list.cpp io/fd.cpp io/file.cpp io/lock_file.cpp io/os.cpp io/os_files.cpp
  io/remove_tree.cpp io/tree_walk.cpp io/stack.cpp io/temp_dir.cpp io/thread_slot.cpp)
set(vcl_posix_proc_sources proc/os_error.cpp proc/thread.cpp proc/child.cpp proc/process_tree.cpp proc/watchdog.cpp
  proc/holders.cpp proc/process.cpp proc/teardown.cpp proc/interrupt.cpp proc/wait_status.cpp
  proc/sigchld_watch_posix.cpp)
# The rerun bundles copy a sandbox with the calls of POSIX systems; Windows keeps sandboxes
# only. The sweep of dead runs' sandboxes has a Windows counterpart.
set(VCL_BACKEND_SUITE_SOURCES suite/rerun.cpp suite/rerun_text.cpp suite/restore.cpp suite/snapshot.cpp
  suite/withheld.cpp suite/sweep.cpp)

if(VCL_PROC_BACKEND STREQUAL "linux")
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    message(FATAL_ERROR "VCL_PROC_BACKEND=linux builds on Linux only; use posix")
  endif()
  set(VCL_BACKEND_PROC_SOURCES ${vcl_posix_proc_sources}
    proc/child_linux.cpp proc/spawn_linux.cpp proc/teardown_linux.cpp proc/facilities_linux.cpp proc/procfs.cpp
    proc/held_process_linux.cpp proc/case_runner_linux.cpp proc/signal_wait_posix.cpp proc/signal_name_linux.cpp)
  set(VCL_BACKEND_IO_SOURCES ${vcl_posix_io_sources}
    io/tree_walk_linux.cpp io/unnamed_file_linux.cpp io/program_image_linux.cpp io/host_linux.cpp)
elseif(VCL_PROC_BACKEND STREQUAL "posix")
  set(VCL_BACKEND_PROC_SOURCES ${vcl_posix_proc_sources} proc/child_posix.cpp proc/held_process_posix.cpp proc/case_runner_posix.cpp
    proc/signal_name_posix.cpp proc/group_end_posix.cpp)
  set(VCL_BACKEND_IO_SOURCES ${vcl_posix_io_sources} io/tree_walk_posix.cpp io/unnamed_file_posix.cpp io/program_image_posix.cpp
    io/host_common_posix.cpp)
  if(APPLE)
    list(APPEND VCL_BACKEND_PROC_SOURCES proc/exit_watch_macos.cpp proc/reaper_posix.cpp proc/procfs_macos.cpp
      proc/signal_wait_macos.cpp)
    list(APPEND VCL_BACKEND_IO_SOURCES io/host_macos.cpp)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "FreeBSD")
    list(APPEND VCL_BACKEND_PROC_SOURCES proc/exit_watch_posix.cpp proc/reaper_freebsd.cpp proc/procfs_freebsd.cpp
      proc/signal_wait_posix.cpp)
    list(APPEND VCL_BACKEND_IO_SOURCES io/host_freebsd.cpp)
  else()
    list(APPEND VCL_BACKEND_PROC_SOURCES proc/exit_watch_posix.cpp proc/reaper_posix.cpp proc/procfs_posix.cpp
      proc/signal_wait_posix.cpp)
    list(APPEND VCL_BACKEND_IO_SOURCES io/host_posix.cpp)
  endif()
elseif(VCL_PROC_BACKEND STREQUAL "windows")
  if(NOT WIN32)
    message(FATAL_ERROR "VCL_PROC_BACKEND=windows builds on Windows only (cmake --preset mingw cross-builds it)")
  endif()
  # Each run in a Job Object of its own; proc/backend.hpp's POSIX calls have no use there.
  set(VCL_BACKEND_PROC_SOURCES proc/os_error_windows.cpp proc/thread_windows.cpp proc/process_windows.cpp
    proc/teardown_windows.cpp proc/interrupt_windows.cpp proc/wait_status_windows.cpp proc/watchdog_windows.cpp
    proc/case_runner_windows.cpp)
  set(VCL_BACKEND_IO_SOURCES io/directory_list_windows.cpp io/fd_windows.cpp io/file_windows.cpp
    io/host_windows.cpp io/lock_file_windows.cpp io/os_windows.cpp io/program_image_windows.cpp
    io/remove_tree_windows.cpp io/stack_windows.cpp io/temp_dir_windows.cpp io/thread_slot_windows.cpp
    io/unnamed_file_windows.cpp io/windows_windows.cpp)
  set(VCL_BACKEND_SUITE_SOURCES suite/rerun_windows.cpp suite/sweep_windows.cpp)
else()
  message(FATAL_ERROR "VCL_PROC_BACKEND must be linux, posix or windows, not ${VCL_PROC_BACKEND}")
endif()

# Runs a program with one Linux facility taken away (tools/without_facility.cpp): how CI runs
# the Linux build as restricted containers and older kernels would.
if(VCL_PROC_BACKEND STREQUAL "linux" AND VCL_TESTS_ENABLED)
  add_executable(without_facility tools/without_facility.cpp)
  vcl_set_warnings(without_facility)
endif()
