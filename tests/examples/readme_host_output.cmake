# check_readme_host_output(PRINTED TOOL IMAGE SAMPLE_DIR): what the README's host must print for an
# image of examples/sample: src/hello.c from its first byte, then the totals that `isokit du`
# gives for the same image.
function(check_readme_host_output printed tool image sample_dir)
  file(READ ${sample_dir}/src/hello.c hello)
  run(${tool} du ${image})
  string(REGEX MATCH "^[0-9]+ files?, [0-9]+ director(y|ies)" counts "${last_output}")
  string(FIND "${printed}" "${hello}" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "the README host did not begin with src/hello.c:\n${printed}")
  endif()
  string(FIND "${printed}" "\n${counts}, " at)
  if(NOT counts OR at EQUAL -1)
    message(FATAL_ERROR "the README host did not print the image's totals (${counts}):\n${printed}")
  endif()
endfunction()
