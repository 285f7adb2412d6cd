# Configures the fixture tree FIXTURE in WORK with OPTIONS (-D... options, space-separated)
# and checks that the configuration is refused saying EXPECT, or accepted when no EXPECT is
# given.
file(REMOVE_RECURSE "${WORK}")
separate_arguments(options UNIX_COMMAND "${OPTIONS}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${FIXTURE}" -B "${WORK}" -G Ninja ${options}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT EXPECT)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The tree was refused (${OPTIONS}):\n${output}")
  endif()
  return()
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "The tree was accepted (${OPTIONS}), though it should be refused saying \"${EXPECT}\":\n${output}")
endif()
string(FIND "${output}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "The tree was refused (${OPTIONS}) without saying \"${EXPECT}\":\n${output}")
endif()
