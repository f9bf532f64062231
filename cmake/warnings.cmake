# One switch for warnings, warnings-as-errors and sanitizers, applied per target.
function(vcl_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference)
  if(VCL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Source positions in failure reports are relative to the repository root.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")

if(VCL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
