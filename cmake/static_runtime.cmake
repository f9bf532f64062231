# vcl_link_runtime_statically(suite_target vrin_target)
#
# The suite keeps the C library shared: its failure reports name functions through the
# dynamic symbol table (backtrace_symbols), which a fully static executable does not have.
# It links libstdc++ and libgcc statically. vrin needs no symbol names and is linked fully
# statically, position-independent where the toolchain can (so address randomisation
# stays), plainly static otherwise. Sanitizer builds keep every runtime shared: the
# sanitizers' own runtimes must interpose on it.
#
# Start-up of these short-lived processes is mostly page faults (see bench/README.md), so
# each executable is linked to touch as few pages as it can:
# - the suite exports its own functions, for the backtraces, but not the thousands of the
#   runtime it carries, which then need no symbol table and, unreferenced, no place in the
#   image: --exclude-libs with --gc-sections (the sections of the runtime libraries are
#   collected; the suite's own stay whole, being exported);
# - the two functions of libm the static libstdc++ needs (the rounding mode, for
#   floating-point text) come from the static libm, so libm.so is not loaded at all;
# - vrin drops what nothing references (--gc-sections): the iostreams and locales that
#   std::filesystem drags in by archive member, among others;
# - both pack their relative relocations (-z pack-relative-relocs, binutils >= 2.38 with
#   glibc >= 2.36), a table of a few hundred bytes instead of tens of KiB.
# Each step is taken only where the toolchain accepts it.
include(CheckCXXSourceCompiles)

# Sets `result` when a program that reads a double from text links with `options`.
function(vcl_check_link_options result)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${ARGN})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
    #include <charconv>
    int main(int argc, char** argv) {
      double value = 0;
      std::from_chars(argv[0], argv[0] + argc, value);
      return value > 0;
    }]] ${result})
endfunction()

function(vcl_link_runtime_statically suite_target vrin_target)
  if(NOT VCL_STATIC_RUNTIME OR VCL_SANITIZE OR VCL_TSAN)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()

  # Windows (MinGW-w64): both fully static, so that they run without MinGW's DLLs (the C++
  # runtime, libgcc, winpthreads) beside them; the backtraces there name no functions anyway.
  if(WIN32)
    target_link_options(${suite_target} PRIVATE -static)
    target_link_options(${vrin_target} PRIVATE -static)
    return()
  endif()

  set(suite_options -static-libstdc++ -static-libgcc
      LINKER:--exclude-libs,libstdc++.a:libgcc.a:libgcc_eh.a LINKER:--gc-sections)
  vcl_check_link_options(VCL_HAVE_SUITE_LINK ${suite_options})
  if(NOT VCL_HAVE_SUITE_LINK)
    set(suite_options -static-libstdc++ -static-libgcc)
  endif()
  # The driver places its own -lm after everything; --as-needed lets that one go unused.
  set(static_libm LINKER:-u,fegetround,-u,fesetround,-Bstatic,-lm,-Bdynamic,--as-needed)
  vcl_check_link_options(VCL_HAVE_STATIC_LIBM ${suite_options} ${static_libm})
  if(VCL_HAVE_STATIC_LIBM)
    list(APPEND suite_options ${static_libm})
  endif()
  vcl_check_link_options(VCL_HAVE_PACKED_RELOCS ${suite_options} LINKER:-z,pack-relative-relocs)
  if(VCL_HAVE_PACKED_RELOCS)
    list(APPEND suite_options LINKER:-z,pack-relative-relocs)
  endif()
  target_link_options(${suite_target} PRIVATE ${suite_options})

  vcl_check_link_options(VCL_HAVE_STATIC_PIE -static-pie)
  if(VCL_HAVE_STATIC_PIE)
    set_target_properties(${vrin_target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    set(vrin_options -static-pie LINKER:--gc-sections)
  else()
    set(vrin_options -static LINKER:--gc-sections)
  endif()
  vcl_check_link_options(VCL_HAVE_STATIC_PACKED_RELOCS ${vrin_options} LINKER:-z,pack-relative-relocs)
  if(VCL_HAVE_STATIC_PACKED_RELOCS)
    list(APPEND vrin_options LINKER:-z,pack-relative-relocs)
  endif()
  target_link_options(${vrin_target} PRIVATE ${vrin_options})
endfunction()
