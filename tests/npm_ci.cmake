# Installs a test's pinned npm packages into the build tree: copies the comma-separated FILES from
# SOURCE to WORK (ES modules resolve packages from the importing file's own folder, so the scripts
# sit beside node_modules) and runs `npm ci` only when the lock file differs from the installed one.
# cmake -DSOURCE=<dir> -DWORK=<dir> -DNPM=<npm> -DFILES=package.json,package-lock.json,... -P npm_ci.cmake
file(MAKE_DIRECTORY ${WORK})
string(REPLACE "," ";" files "${FILES}")
foreach(f IN LISTS files)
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
