# One generated document: runs the generator and keeps its standard output as OUTPUT, and
# with COMPRESS also OUTPUT.gz as Debian wants it (gzip -9n: no name, no time stamp, so the
# same input gives the same bytes).
#
#   cmake -D GENERATOR=<gen_docs> -D MODE=man|bash|zsh|fish [-D SOURCE=<page.md> -D VERSION=<v>]
#         -D OUTPUT=<file> [-D COMPRESS=ON] -P make_doc.cmake
#   cmake -D INPUT=<file> -D OUTPUT=<file> -D COMPRESS=ON -P make_doc.cmake   (compress only)
cmake_minimum_required(VERSION 3.22)

if(DEFINED GENERATOR)
  set(command "${GENERATOR}" "${MODE}")
  if(MODE STREQUAL "man")
    list(APPEND command "${SOURCE}" "${VERSION}")
  endif()
  execute_process(COMMAND ${command} OUTPUT_FILE "${OUTPUT}.new" RESULT_VARIABLE result)
  if(NOT result STREQUAL "0")
    file(REMOVE "${OUTPUT}.new")
    message(FATAL_ERROR "${GENERATOR} ${MODE} failed (${result})")
  endif()
  file(RENAME "${OUTPUT}.new" "${OUTPUT}")
  set(INPUT "${OUTPUT}")
  set(compressed "${OUTPUT}.gz")
else()
  set(compressed "${OUTPUT}")
endif()

if(COMPRESS)
  find_program(gzip gzip REQUIRED)
  execute_process(COMMAND "${gzip}" -9n -c "${INPUT}" OUTPUT_FILE "${compressed}.new" RESULT_VARIABLE result)
  if(NOT result STREQUAL "0")
    file(REMOVE "${compressed}.new")
    message(FATAL_ERROR "gzip failed on ${INPUT} (${result})")
  endif()
  file(RENAME "${compressed}.new" "${compressed}")
endif()
