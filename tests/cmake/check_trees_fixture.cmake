# Runs scripts/check-trees on the test-trees fixture (-DCI_MODE=true|false -DOPTIONS=...)
# and checks that it passes when neither LEFT_OUT_TEST nor EXPECT is given, and otherwise
# fails naming LEFT_OUT_TEST as the only test left out of CI's trees, or saying EXPECT.
if(LEFT_OUT_TEST)
  set(EXPECT "run in no tree scripts/test runs (CI's trees):\n  ${LEFT_OUT_TEST}\n")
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
