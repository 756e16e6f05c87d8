# Runs the fuzzer for SECONDS over a fresh copy of CORPUS in WORK.
# cmake -DFUZZER=... -DCORPUS=... -DWORK=... -DSECONDS=60 -P run-fuzzer.cmake
if(NOT EXISTS "${FUZZER}")
  message(FATAL_ERROR "no fuzzer at ${FUZZER}: build it with make fuzz")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/artifacts)
file(COPY ${CORPUS}/ DESTINATION ${WORK}/corpus)

execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -rss_limit_mb=2048 -timeout=10
          -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE result)

if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzzer stopped with ${result}; the failing input is in ${WORK}/artifacts")
endif()
