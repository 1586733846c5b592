# Compiles one fuzz target with clang++ and runs it for SECONDS over a copy of its seed corpus.
# Inputs: CLANGXX, INCLUDE, SOURCES and LIBS ("|"-separated), OUT (work folder), SEEDS, SECONDS.
string(REPLACE "|" ";" sources "${SOURCES}")
string(REPLACE "|" ";" libs "${LIBS}")
file(MAKE_DIRECTORY ${OUT}/obj ${OUT}/corpus)

set(objects)
foreach(source IN LISTS sources)
  get_filename_component(name ${source} NAME_WE)
  set(object ${OUT}/obj/${name}.o)
  # Rebuild an object only when its source is newer (headers rarely change under a fuzz run).
  if(NOT EXISTS ${object} OR ${source} IS_NEWER_THAN ${object})
    execute_process(COMMAND ${CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined
        -DBOOST_ASIO_NO_DEPRECATED -I${INCLUDE} -c ${source} -o ${object}
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "compiling ${source} failed")
    endif()
  endif()
  list(APPEND objects ${object})
endforeach()

execute_process(COMMAND ${CLANGXX} -fsanitize=fuzzer,address,undefined ${objects} ${libs} -o ${OUT}/fuzzer
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "linking the fuzzer failed")
endif()

execute_process(COMMAND ${OUT}/fuzzer -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
    -artifact_prefix=${OUT}/ ${OUT}/corpus ${SEEDS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a failing input (saved in ${OUT})")
endif()
