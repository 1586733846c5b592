# Installs the pinned playwright-core beside a copy of the harness module (ES modules resolve
# packages from the importing file's own folder). Runs `npm ci` only when the lock file differs from
# the installed one.
file(MAKE_DIRECTORY ${WORK})
foreach(f package.json package-lock.json chromium.mjs)
  file(COPY_FILE ${SOURCE}/${f} ${WORK}/${f} ONLY_IF_DIFFERENT)
endforeach()

file(SHA256 ${SOURCE}/package-lock.json wanted)
set(stamp ${WORK}/node_modules/.quorlen-lock-sha256)
set(installed "")
if(EXISTS ${stamp})
  file(READ ${stamp} installed)
endif()
if(NOT installed STREQUAL wanted)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${status})")
  endif()
  file(WRITE ${stamp} ${wanted})
endif()
