# Configures the folder-order fixture (-DBETWEEN=ON|OFF -DWORK=folder) and checks that the
# check refuses the tree exactly when a library of another folder lies between two of one.
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${FIXTURE}" -B "${WORK}" -G Ninja
    -DKESTRANE_CMAKE_DIR=${CMAKE_DIR} -DMIDDLE_BETWEEN=${BETWEEN}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(expected "low_and_high holds kestrane_low and kestrane_high, but kestrane_middle lies between them")
if(BETWEEN)
  if(result EQUAL 0)
    message(FATAL_ERROR "The tree with a library between was accepted:\n${output}")
  endif()
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "The refusal does not name the folder and the library between:\n${output}")
  endif()
elseif(NOT result EQUAL 0)
  message(FATAL_ERROR "The tree of neighbours was refused:\n${output}")
endif()
