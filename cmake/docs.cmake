# The manual pages, the shell completions and the compressed changelog, generated into doc/
# of the build directory by the project's own generator (tools/gen_docs.cpp, which needs
# nothing but the compiler): each page from its Markdown source in doc/, each completion
# from the option table the help is printed from. Built by the default build of a project
# that installs or tests them; the suite and the stand-in do not depend on them.
if(NOT (VCL_INSTALL OR VCL_TESTS_ENABLED))
  return()
endif()

add_executable(vcl_gen_docs tools/gen_docs.cpp)
target_include_directories(vcl_gen_docs PRIVATE ${PROJECT_SOURCE_DIR})
# The variable table holds its readers: the runner library defines them.
target_link_libraries(vcl_gen_docs PRIVATE vcl_runner)
vcl_set_warnings(vcl_gen_docs)

set(VCL_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
set(vcl_make_doc ${PROJECT_SOURCE_DIR}/cmake/make_doc.cmake)
set(vcl_doc_outputs "")

foreach(page version_changelog.1 version_changelog-contract.7)
  add_custom_command(OUTPUT ${VCL_DOC_DIR}/${page} ${VCL_DOC_DIR}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -D GENERATOR=$<TARGET_FILE:vcl_gen_docs> -D MODE=man
            -D SOURCE=${PROJECT_SOURCE_DIR}/doc/${page}.md -D VERSION=${PROJECT_VERSION}
            -D OUTPUT=${VCL_DOC_DIR}/${page} -D COMPRESS=ON -P ${vcl_make_doc}
    DEPENDS vcl_gen_docs ${PROJECT_SOURCE_DIR}/doc/${page}.md ${vcl_make_doc}
    COMMENT "Generating the manual page ${page}"
    VERBATIM)
  list(APPEND vcl_doc_outputs ${VCL_DOC_DIR}/${page} ${VCL_DOC_DIR}/${page}.gz)
endforeach()

# Each shell's file under the name that shell looks for.
foreach(shell_and_name bash/version_changelog zsh/_version_changelog fish/version_changelog.fish)
  string(REGEX MATCH "^[a-z]+" shell "${shell_and_name}")
  add_custom_command(OUTPUT ${VCL_DOC_DIR}/completions/${shell_and_name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VCL_DOC_DIR}/completions/${shell}
    COMMAND ${CMAKE_COMMAND} -D GENERATOR=$<TARGET_FILE:vcl_gen_docs> -D MODE=${shell}
            -D OUTPUT=${VCL_DOC_DIR}/completions/${shell_and_name} -P ${vcl_make_doc}
    DEPENDS vcl_gen_docs ${vcl_make_doc}
    COMMENT "Generating the ${shell} completion"
    VERBATIM)
  list(APPEND vcl_doc_outputs ${VCL_DOC_DIR}/completions/${shell_and_name})
endforeach()

add_custom_command(OUTPUT ${VCL_DOC_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -D INPUT=${PROJECT_SOURCE_DIR}/packaging/changelog
          -D OUTPUT=${VCL_DOC_DIR}/changelog.gz -D COMPRESS=ON -P ${vcl_make_doc}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog ${vcl_make_doc}
  COMMENT "Compressing the changelog"
  VERBATIM)
list(APPEND vcl_doc_outputs ${VCL_DOC_DIR}/changelog.gz)

add_custom_target(vcl_docs ALL DEPENDS ${vcl_doc_outputs})
