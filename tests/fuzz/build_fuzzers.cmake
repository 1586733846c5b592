# Run by the test fuzz.build: configures the clang++ fuzz build on first use, then builds every
# fuzzer. Later runs only build; the build reconfigures itself when the description changes.
# Inputs: CLANGXX, GENERATOR, LAUNCHER (optional), SOURCE (tests/fuzz/clang), BINARY, DESCRIPTION.
if(NOT EXISTS ${BINARY}/CMakeCache.txt)
  set(launcher)
  if(LAUNCHER)
    set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CLANGXX} ${launcher} -DQUORLEN_FUZZ_DESCRIPTION=${DESCRIPTION}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE ${BINARY}/CMakeCache.txt)
    message(FATAL_ERROR "configuring the fuzz build failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the fuzzers failed")
endif()
