# Runs the seed generator into SCRATCH and fails unless every file it writes is in COMMITTED with
# the same bytes, and COMMITTED holds nothing else.
#   cmake -DGENERATOR=make_fuzz_seeds -DCOMMITTED=fuzz/corpus -DSCRATCH=dir -P check_seeds.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${GENERATOR} ${SCRATCH} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_fuzz_seeds failed: ${status}")
endif()

file(GLOB_RECURSE written RELATIVE ${SCRATCH} ${SCRATCH}/*)
file(GLOB_RECURSE committed RELATIVE ${COMMITTED} ${COMMITTED}/*)
list(SORT written)
list(SORT committed)
set(differences)
foreach(name IN LISTS written)
  if(NOT name IN_LIST committed)
    list(APPEND differences "missing from the committed corpus: ${name}")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SCRATCH}/${name} ${COMMITTED}/${name}
                  RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    list(APPEND differences "differs from what the generator writes: ${name}")
  endif()
endforeach()
foreach(name IN LISTS committed)
  if(NOT name IN_LIST written)
    list(APPEND differences "not written by the generator: ${name}")
  endif()
endforeach()

if(differences)
  list(JOIN differences "\n  " text)
  message(FATAL_ERROR "The committed seed corpus is not what make_fuzz_seeds writes now:\n  ${text}\n"
                      "Write it again with: make_fuzz_seeds ${COMMITTED}")
endif()
list(LENGTH written count)
message(STATUS "${count} committed seeds are what make_fuzz_seeds writes")
