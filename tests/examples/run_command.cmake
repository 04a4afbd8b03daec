# run(COMMAND...): runs a command of a test script (in RUN_DIRECTORY when that is set), ends the
# script with its output when it fails, and leaves its standard output in last_output.
function(run)
  set(where "")
  if(DEFINED RUN_DIRECTORY)
    set(where WORKING_DIRECTORY ${RUN_DIRECTORY})
  endif()
  execute_process(COMMAND ${ARGN} ${where} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${shown}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()
