# Compiles one include with a component's own include path and checks the outcome: a header the
# component may use must compile, one against the layering must fail for want of that header.
#
#   cmake -DCOMPILER=... -DINCLUDES="dir;dir" -DHEADER=reader/reader.h -DEXPECT=allowed|refused
#         -DWORK_DIR=... -P check_layering.cmake
file(MAKE_DIRECTORY ${WORK_DIR})
string(MAKE_C_IDENTIFIER "${HEADER}" stem)
set(source ${WORK_DIR}/${stem}.cc)
file(WRITE ${source} "#include \"${HEADER}\"\n")
set(flags -std=c++20 -fsyntax-only -DISOKIT_BUILDING_LIBRARY)
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags -I${dir})
endforeach()
execute_process(COMMAND ${COMPILER} ${flags} ${source} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(EXPECT STREQUAL "allowed")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${HEADER} should compile here:\n${out}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "${HEADER} compiled where the layering forbids it")
elseif(NOT out MATCHES "${HEADER}")
  message(FATAL_ERROR "${HEADER} failed for another reason than its absence:\n${out}")
endif()
