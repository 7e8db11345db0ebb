# Runs `npm ci` in the front-end folder when its node_modules is missing or
# older than the lock file (the same rule as scripts/setup), then touches STAMP.
#   cmake -DUI_DIR=... -DNPM=... -DSTAMP=... -P npm_ci.cmake
set(installed "${UI_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
  message(STATUS "npm ci in ${UI_DIR}")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${rc})")
  endif()
endif()
file(TOUCH "${STAMP}")
