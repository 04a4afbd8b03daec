# Installs the build into a fresh prefix, builds examples/host against it (CMake package and
# pkg-config), runs the hosts and checks what they print: host.c builds an image and reads it back,
# readme_host.c reads an image of examples/sample that the installed tool builds.
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/readme_host_output.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(installed include/isokit.h lib/libisokit.so lib/libisokit.so.1 lib/libisokit.so.1.0.0 bin/isokit
        lib/pkgconfig/isokit.pc lib/cmake/isokit/isokitConfig.cmake lib/cmake/isokit/isokitConfigVersion.cmake
        share/man/man1/isokit.1 share/bash-completion/completions/isokit)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
# The installed man page is the one of the source tree, and man can format it.
file(READ ${prefix}/share/man/man1/isokit.1 installed_man)
if(NOT installed_man MATCHES "^\\.TH ISOKIT 1 ")
  message(FATAL_ERROR "share/man/man1/isokit.1 is no isokit(1) man page")
endif()
find_program(MAN man)
if(MAN)
  run(${MAN} -l ${prefix}/share/man/man1/isokit.1)
  if(NOT last_output MATCHES "isokit build")
    message(FATAL_ERROR "man -l isokit.1 printed:\n${last_output}")
  endif()
endif()
run(readelf -d ${prefix}/lib/libisokit.so.1.0.0)
if(NOT last_output MATCHES "SONAME[^\n]*\\[libisokit\\.so\\.1\\]")
  message(FATAL_ERROR "libisokit.so.1.0.0 lacks the SONAME libisokit.so.1:\n${last_output}")
endif()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()

set(expected_lines
  "root: docs       directory 0 bytes"
  "root: hello.txt  file      30 bytes"
  "docs/Release Notes.txt: Joliet keeps this file's name in mixed case."
  "totals: 2 files, 1 directories, 75 bytes")
function(check_host_output output)
  foreach(line IN LISTS expected_lines)
    string(FIND "${output}" "${line}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "the example host did not print \"${line}\":\n${output}")
    endif()
  endforeach()
endfunction()

# 1. find_package(isokit) -> isokit::isokit
run(${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${WORK_DIR}/cmake-host -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror ${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-host)
run(${WORK_DIR}/cmake-host/isokit-example-host ${WORK_DIR}/cmake-host.iso)
check_host_output("${last_output}")
run(${prefix}/bin/isokit build -q ${HOST_SOURCE}/../sample -o ${WORK_DIR}/sample.iso)
run(${WORK_DIR}/cmake-host/isokit-readme-host ${WORK_DIR}/sample.iso)
check_readme_host_output("${last_output}" ${prefix}/bin/isokit ${WORK_DIR}/sample.iso ${HOST_SOURCE}/../sample)

# 2. pkg-config
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(pkg-config --cflags --libs isokit)
string(STRIP "${last_output}" pkg_flags)
separate_arguments(pkg_flags UNIX_COMMAND "${pkg_flags}")
separate_arguments(extra UNIX_COMMAND "${flags}")
run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${extra} ${HOST_SOURCE}/host.c ${pkg_flags} -Wl,-rpath,${prefix}/lib
    -o ${WORK_DIR}/pkg-config-host)
run(${WORK_DIR}/pkg-config-host ${WORK_DIR}/pkg-config-host.iso)
check_host_output("${last_output}")

# The installed tool reads what the host built, through the installed library.
run(${prefix}/bin/isokit ls -R ${WORK_DIR}/cmake-host.iso)
if(NOT last_output STREQUAL "docs/\nhello.txt\ndocs/Release Notes.txt\n")
  message(FATAL_ERROR "isokit ls -R of the example image:\n${last_output}")
endif()
