# Runs CHECK (scripts/check-trees, or another check taking the same arguments) on the
# test-trees fixture (-DCI_MODE=true|false -DOPTIONS=...)
# and checks that it passes when neither LEFT_OUT_TEST nor EXPECT is given, and otherwise
# fails saying EXPECT, or listing exactly the test LEFT_OUT_TEST names as the one left out of
# CI's trees: no fewer and no more (a case of the table is made a CMake list to split its
# fields, so no field can hold a list of its own).
set(left_out_heading "run in no tree scripts/test runs (CI's trees):\n")
if(LEFT_OUT_TEST)
  set(EXPECT "${left_out_heading}")
endif()
separate_arguments(options UNIX_COMMAND "${OPTIONS}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env CI=${CI_MODE} "${CHECK}" "${FIXTURE}" -- ${options}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT EXPECT)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The check refused trees that run every test (CI=${CI_MODE} ${OPTIONS}):\n${output}")
  endif()
  return()
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "The check passed (CI=${CI_MODE} ${OPTIONS}), though it should say \"${EXPECT}\":\n${output}")
endif()
string(FIND "${output}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "The check failed (CI=${CI_MODE} ${OPTIONS}) without saying \"${EXPECT}\":\n${output}")
endif()
if(LEFT_OUT_TEST)
  # What is left out is listed as the indented lines after its heading.
  string(LENGTH "${left_out_heading}" heading_length)
  math(EXPR after "${at} + ${heading_length}")
  string(SUBSTRING "${output}" ${after} -1 rest)
  string(REGEX MATCH "^(  [^\n]*\n)*" listed "${rest}")
  set(expected "  ${LEFT_OUT_TEST}\n")
  if(NOT listed STREQUAL expected)
    message(FATAL_ERROR "The check (CI=${CI_MODE} ${OPTIONS}) listed as left out:\n${listed}"
      "where exactly this one is left out:\n${expected}\nIts output:\n${output}")
  endif()
endif()
