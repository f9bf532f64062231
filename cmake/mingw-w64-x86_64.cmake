# Cross-building for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64). The
# -posix variant of the compiler is the one whose runtime has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VCL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VCL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VCL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VCL_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VCL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The executables are run under Wine where a test needs them (tests/CMakeLists.txt).
find_program(VCL_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(VCL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VCL_WINE})
endif()
