# One switch for warnings, warnings-as-errors and sanitizers, applied per target.
function(vcl_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual)
  # GCC 12 warns falsely about "literal" + std::string at -O2 and above (-Wrestrict).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(VCL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Source positions in failure reports are relative to the repository root, also when another
# project includes this one (its CMAKE_SOURCE_DIR is elsewhere).
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")

if(VCL_SANITIZE)
  # GCC 12 reports maybe-uninitialized falsely inside the standard library (variant, regex)
  # once the sanitizers' instrumentation is in: silence that one warning in these builds.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
    -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VCL_TSAN)
  if(VCL_SANITIZE)
    message(FATAL_ERROR "VCL_TSAN and VCL_SANITIZE exclude each other: ThreadSanitizer cannot share a process with AddressSanitizer")
  endif()
  # As with the other sanitizers, maybe-uninitialized is silenced for the standard library's
  # sake. GCC 12 also warns (-Wtsan) that ThreadSanitizer does not model
  # std::atomic_thread_fence, which the library's headers use: a warning about the library.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-maybe-uninitialized)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=thread)
endif()
