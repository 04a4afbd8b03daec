# isokit_windows_test(name): registers a test program of the Windows build as one ctest test,
# run whole under wine. The cases in ISOKIT_WINDOWS_SKIP_<name> are left out: they set a UTF-8
# locale, which the C runtime of Windows does not offer; the code-page tests of tests/windows
# convert the same kinds of names (two-byte, surrogate pairs, unrepresentable, cut at the bound)
# under ANSI code pages 1252, 1251 and 932 instead.
set(ISOKIT_WINDOWS_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ISOKIT_WINDOWS_SKIP_reader_test
  DirectoryReaderTest.JolietIdentifiersAreConvertedToTheThreadsCharacterSet
  DirectoryReaderTest.JolietCharactersOutsideTheCharacterSetBecomeQuestionMarks)
set(ISOKIT_WINDOWS_SKIP_builder_test
  DescriptorTest.JolietDescriptorBytes
  DescriptorTest.RootRecordsCarryEachTreesRootSizeAfterTheFinishAndAfterARewrite
  ExtentTest.IdentifiersThatARecordCannotHoldAreRefused
  ExtentTest.JolietIdentifiersAreBigEndianUtf16AndAlwaysPadded
  PathTableTest.DirectoryNameThatDoesNotReadBackAsWrittenIsRefusedBeforeAnyTableSector
  RoundTripTest.MixedTreeWithAndWithoutJolietAndSuffix)

# isokit_windows_test(target [TEST_NAME name] [LANG lang] [ARGS args...] [ENV var=value...]): LANG is
# the locale wine runs the program under, which sets its ANSI code page.
function(isokit_windows_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LANG;TEST_NAME" "ARGS;ENV")
  if(NOT arg_LANG)
    set(arg_LANG en_US.UTF-8)
  endif()
  if(NOT arg_TEST_NAME)
    set(arg_TEST_NAME ${name})
  endif()
  set(filter)
  if(ISOKIT_WINDOWS_SKIP_${name})
    list(JOIN ISOKIT_WINDOWS_SKIP_${name} ":" skipped)
    set(filter --gtest_filter=-${skipped})
  endif()
  add_test(NAME ${arg_TEST_NAME} COMMAND ${name} ${filter} ${arg_ARGS})
  set_tests_properties(${arg_TEST_NAME} PROPERTIES TIMEOUT 300 ENVIRONMENT "LANG=${arg_LANG};LC_ALL=;${arg_ENV}")
endfunction()
