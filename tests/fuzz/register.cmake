# Included by tests/CMakeLists.txt in the host build: one test runs the fuzz
# build's fuzzer (TERVANE_FUZZER) for a bounded time over a copy of the seed
# corpus (the committed corpus is never written), failing on any crash, leak,
# timeout or sanitizer report, and when the fuzzer is not there.
add_test(NAME LzmaFuzzer.RunsAMinuteWithoutAFault
         COMMAND ${CMAKE_COMMAND}
                 -DFUZZER=${TERVANE_FUZZER}
                 -DCORPUS=${CMAKE_CURRENT_LIST_DIR}/corpus
                 -DWORK=${CMAKE_CURRENT_BINARY_DIR}/fuzz-run
                 -DSECONDS=60
                 -P ${CMAKE_CURRENT_LIST_DIR}/run-fuzzer.cmake)
set_tests_properties(LzmaFuzzer.RunsAMinuteWithoutAFault PROPERTIES TIMEOUT 300)
