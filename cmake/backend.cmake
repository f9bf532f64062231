# VCL_PROC_BACKEND chooses the platform files of proc/ and io/: "linux" (the default on
# Linux) or "posix" (the default elsewhere; on Linux it builds what macOS and the BSDs run).
# Each platform file is named for its platform: *_linux.cpp, *_posix.cpp, *_macos.cpp,
# *_freebsd.cpp.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(vcl_default_backend linux)
else()
  set(vcl_default_backend posix)
endif()
set(VCL_PROC_BACKEND ${vcl_default_backend} CACHE STRING "The process layer's backend: linux or posix")
set_property(CACHE VCL_PROC_BACKEND PROPERTY STRINGS linux posix)

if(VCL_PROC_BACKEND STREQUAL "linux")
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    message(FATAL_ERROR "VCL_PROC_BACKEND=linux builds on Linux only; use posix")
  endif()
  set(VCL_BACKEND_PROC_SOURCES
    proc/child_linux.cpp proc/spawn_linux.cpp proc/teardown_linux.cpp proc/facilities_linux.cpp proc/procfs.cpp
    proc/held_process_linux.cpp proc/case_runner_linux.cpp)
  set(VCL_BACKEND_IO_SOURCES
    io/tree_walk_linux.cpp io/unnamed_file_linux.cpp io/program_image_linux.cpp io/host_linux.cpp)
elseif(VCL_PROC_BACKEND STREQUAL "posix")
  set(VCL_BACKEND_PROC_SOURCES proc/child_posix.cpp proc/held_process_posix.cpp proc/case_runner_posix.cpp)
  set(VCL_BACKEND_IO_SOURCES io/tree_walk_posix.cpp io/unnamed_file_posix.cpp io/program_image_posix.cpp
    io/host_common_posix.cpp)
  if(APPLE)
    list(APPEND VCL_BACKEND_PROC_SOURCES proc/exit_watch_macos.cpp proc/reaper_posix.cpp proc/procfs_macos.cpp)
    list(APPEND VCL_BACKEND_IO_SOURCES io/host_macos.cpp)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "FreeBSD")
    list(APPEND VCL_BACKEND_PROC_SOURCES proc/exit_watch_posix.cpp proc/reaper_freebsd.cpp proc/procfs_freebsd.cpp)
    list(APPEND VCL_BACKEND_IO_SOURCES io/host_freebsd.cpp)
  else()
    list(APPEND VCL_BACKEND_PROC_SOURCES proc/exit_watch_posix.cpp proc/reaper_posix.cpp proc/procfs_posix.cpp)
    list(APPEND VCL_BACKEND_IO_SOURCES io/host_posix.cpp)
  endif()
else()
  message(FATAL_ERROR "VCL_PROC_BACKEND must be linux or posix, not ${VCL_PROC_BACKEND}")
endif()

# Runs a program with one Linux facility taken away (tools/without_facility.cpp): how CI runs
# the Linux build as restricted containers and older kernels would.
if(VCL_PROC_BACKEND STREQUAL "linux" AND VCL_TESTS_ENABLED)
  add_executable(without_facility tools/without_facility.cpp)
  vcl_set_warnings(without_facility)
endif()
