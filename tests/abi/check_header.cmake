# Compiles SOURCE with COMPILER as LANGUAGE (c or c++) in STANDARD against the isokit.h in
# INCLUDE_DIR, with the warnings a careful host enables and every warning an error.
#   EXPECT=clean    the compile succeeds and prints nothing.
#   EXPECT=warning  a copy of the header with one deliberate -Wsign-compare fault must fail the
#                   compile on exactly that warning: proof that this mode would catch a header that warns.
# WORK_DIR receives the object file (and the faulty header).
foreach(var COMPILER LANGUAGE STANDARD INCLUDE_DIR SOURCE EXPECT WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_header.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS "${COMPILER}")
  message(FATAL_ERROR "compiler not found (${COMPILER}); scripts/install-deps.sh build test installs gcc, g++ and clang")
endif()

set(flags -Wall -Wextra -Wpedantic -Werror -Wconversion -Wshadow -Wcast-qual -Wundef -O2)
if(LANGUAGE STREQUAL "c")
  list(APPEND flags -Wstrict-prototypes -Wmissing-prototypes)
else()
  list(APPEND flags -Wold-style-cast -Wmissing-declarations)
endif()

file(MAKE_DIRECTORY "${WORK_DIR}")
set(include "${INCLUDE_DIR}")
if(EXPECT STREQUAL "warning")
  file(READ "${INCLUDE_DIR}/isokit.h" header)
  set(guard_end "#endif /* ISOKIT_H */")
  string(FIND "${header}" "${guard_end}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "isokit.h does not end with '${guard_end}'")
  endif()
  string(REPLACE "${guard_end}"
    "static inline int IsoDeliberateWarning(int a, unsigned b) { return a < b; }\n${guard_end}"
    header "${header}")
  set(include "${WORK_DIR}/include")
  file(WRITE "${include}/isokit.h" "${header}")
endif()

execute_process(
  COMMAND "${COMPILER}" -x ${LANGUAGE} -std=${STANDARD} ${flags} -I "${include}" -c "${SOURCE}"
          -o "${WORK_DIR}/header_probe.o"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(command "${COMPILER} -x ${LANGUAGE} -std=${STANDARD} ${flags}")
string(REPLACE ";" " " command "${command}")

if(EXPECT STREQUAL "clean")
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "isokit.h does not compile cleanly with ${command}:\n${out}")
  endif()
  message(STATUS "clean: ${command}")
elseif(EXPECT STREQUAL "warning")
  if(rc EQUAL 0 OR NOT out MATCHES "sign-compare")
    message(FATAL_ERROR "a header with a deliberate warning was not refused by ${command} (exit ${rc}):\n${out}")
  endif()
  message(STATUS "refused the faulty header: ${command}")
else()
  message(FATAL_ERROR "EXPECT must be clean or warning, not '${EXPECT}'")
endif()
