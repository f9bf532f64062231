# libFuzzer builds (VCL_BUILD_FUZZ, clang only). Every library and executable of the project
# gets coverage instrumentation and AddressSanitizer with UndefinedBehaviorSanitizer, so a
# fuzzer sees and checks the code it drives; the fuzz targets alone link libFuzzer's main.
if(NOT VCL_BUILD_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VCL_BUILD_FUZZ needs clang++ with libFuzzer: use the fuzz preset "
                      "(tools/install_fuzz_deps.sh installs its compiler)")
endif()

# Undefined behaviour stops the run like a memory error, so the fuzzer keeps the input.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# vcl_add_fuzzer(name SOURCE file LIBS library...): one libFuzzer executable, fuzz_<name>,
# whose seed corpus is fuzz/corpus/<name>/. The inputs it keeps go to artifacts/<name>/ in
# the build directory unless its command line names another place (fuzz/artifact_prefix.cpp).
function(vcl_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE" "LIBS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCE} ${PROJECT_SOURCE_DIR}/fuzz/artifact_prefix.cpp)
  target_compile_definitions(fuzz_${name} PRIVATE VCL_FUZZ_ARTIFACTS="${PROJECT_BINARY_DIR}/artifacts/${name}/")
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  vcl_set_warnings(fuzz_${name})
  set_property(GLOBAL APPEND PROPERTY VCL_FUZZERS fuzz_${name})
endfunction()
