# Runs the page build with the build-time settings in its environment (cmake -P script).
# Installs the page's npm packages first when they are missing.

if(NOT EXISTS "${PAGE_DIR}/node_modules")
  message(STATUS "page/node_modules is missing: running npm ci")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${PAGE_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${rc})")
  endif()
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env
    "VORN_ASSET_BASE_URL=${VORN_ASSET_BASE_URL}"
    "VORN_WEB_SERVICE_URL=${VORN_WEB_SERVICE_URL}"
    "VORN_HIDDEN_SERVER_ADDRESSES=${VORN_HIDDEN_SERVER_ADDRESSES}"
    "VORN_PAGE_OUT_DIR=${OUT_DIR}"
    "${NPM}" run build
  WORKING_DIRECTORY "${PAGE_DIR}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page build failed (${rc})")
endif()
file(TOUCH "${STAMP}")
