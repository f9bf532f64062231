# vcl_link_runtime_statically(suite_target vrin_target)
#
# The suite keeps the C library shared: its failure reports name functions through the
# dynamic symbol table (backtrace_symbols), which a fully static executable does not have.
# It links libstdc++ and libgcc statically. vrin needs no symbol names and is linked fully
# statically, position-independent where the toolchain can (so address randomisation
# stays), plainly static otherwise. Sanitizer builds keep every runtime shared: the
# sanitizers' own runtimes must interpose on it.
function(vcl_link_runtime_statically suite_target vrin_target)
  if(NOT VCL_STATIC_RUNTIME OR VCL_SANITIZE OR VCL_TSAN)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  target_link_options(${suite_target} PRIVATE -static-libstdc++ -static-libgcc)

  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("int main() { return 0; }" VCL_HAVE_STATIC_PIE)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(VCL_HAVE_STATIC_PIE)
    set_target_properties(${vrin_target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_options(${vrin_target} PRIVATE -static-pie)
  else()
    target_link_options(${vrin_target} PRIVATE -static)
  endif()
endfunction()
