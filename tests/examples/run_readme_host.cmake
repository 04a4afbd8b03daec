# Takes the host snippet and its two command lines out of README.md, runs them as a reader of the
# README would after `make demo` (in a directory laid out like the source tree: include/, build/
# with the library and build/demo/sample.iso), and checks what the host prints. The snippet must be
# examples/host/readme_host.c to the byte, which the installed-package test builds too.
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/readme_host_output.cmake)
set(RUN_DIRECTORY ${WORK_DIR})

file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "## A host in a few lines" section)
if(section EQUAL -1)
  message(FATAL_ERROR "README.md has no section \"A host in a few lines\"")
endif()
string(SUBSTRING "${readme}" ${section} -1 readme)
string(REGEX MATCH "```c\n(/\\* readme_host\\.c [^\n]*\\*/\n.*)```\n\nAfter" found "${readme}")
if(NOT found)
  message(FATAL_ERROR "no C block starting with /* readme_host.c ... */ in the README's host section")
endif()
set(host_source "${CMAKE_MATCH_1}")
file(READ ${SOURCE_DIR}/examples/host/readme_host.c example_source)
if(NOT host_source STREQUAL example_source)
  message(FATAL_ERROR "the README's host snippet differs from examples/host/readme_host.c")
endif()
string(REGEX MATCH "```sh\n(cc [^\n]*)\n(\\./readme_host [^\n]*)\n```" found "${readme}")
if(NOT found)
  message(FATAL_ERROR "no compile and run lines after the README's host snippet")
endif()
set(compile_line "${CMAKE_MATCH_1}")
set(run_line "${CMAKE_MATCH_2}")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/build/demo)
file(WRITE ${WORK_DIR}/readme_host.c "${host_source}")
file(CREATE_LINK ${SOURCE_DIR}/include ${WORK_DIR}/include SYMBOLIC)
file(GLOB libraries ${BUILD_DIR}/libisokit.so*)
foreach(library IN LISTS libraries)
  get_filename_component(name ${library} NAME)
  file(CREATE_LINK ${library} ${WORK_DIR}/build/${name} SYMBOLIC)
endforeach()
run(${TOOL} build -q ${SOURCE_DIR}/examples/sample -o ${WORK_DIR}/build/demo/sample.iso --volume-id SAMPLE)

# A sanitized library needs its runtime in the program too.
if(SANITIZE)
  string(REPLACE "cc " "cc -fsanitize=address,undefined " compile_line "${compile_line}")
endif()
run(sh -c "${compile_line}")
run(sh -c "${run_line}")
set(printed "${last_output}")

check_readme_host_output("${printed}" ${TOOL} ${WORK_DIR}/build/demo/sample.iso ${SOURCE_DIR}/examples/sample)
