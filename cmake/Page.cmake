# The page: built by Vite from frontend/ into <build>/page, or taken ready-made from
# TALVERIN_PAGE_DIR (a folder holding index.html, e.g. frontend/dist after `npm run build`).
# Sets TALVERIN_PAGE_INDEX to the page's index.html, on which the embedding depends.
set(TALVERIN_PAGE_DIR "" CACHE PATH "A built page to embed instead of building frontend/")

if(TALVERIN_PAGE_DIR)
  get_filename_component(TALVERIN_PAGE_DIR_ABS "${TALVERIN_PAGE_DIR}" ABSOLUTE)
  set(TALVERIN_PAGE_INDEX "${TALVERIN_PAGE_DIR_ABS}/index.html")
  if(NOT EXISTS "${TALVERIN_PAGE_INDEX}")
    message(FATAL_ERROR "TALVERIN_PAGE_DIR=${TALVERIN_PAGE_DIR} holds no index.html")
  endif()
  file(GLOB_RECURSE TALVERIN_PAGE_FILES CONFIGURE_DEPENDS "${TALVERIN_PAGE_DIR_ABS}/*")
  add_custom_target(talverin_page)
  return()
endif()

find_program(TALVERIN_NPM npm)
if(NOT TALVERIN_NPM)
  message(FATAL_ERROR "Building the page needs Node.js and npm (see scripts/install-deps.sh), "
                      "or give a built page with -DTALVERIN_PAGE_DIR=frontend/dist")
endif()

set(_frontend "${PROJECT_SOURCE_DIR}/frontend")
set(TALVERIN_PAGE_DIR_ABS "${CMAKE_BINARY_DIR}/page")
set(TALVERIN_PAGE_INDEX "${TALVERIN_PAGE_DIR_ABS}/index.html")
set(_modules_stamp "${_frontend}/node_modules/.package-lock.json")

add_custom_command(
  OUTPUT "${_modules_stamp}"
  COMMAND "${TALVERIN_NPM}" ci --no-audit --no-fund --loglevel=error
  DEPENDS "${_frontend}/package.json" "${_frontend}/package-lock.json"
  WORKING_DIRECTORY "${_frontend}"
  COMMENT "Installing the page's npm packages"
  USES_TERMINAL)

file(GLOB_RECURSE _page_sources CONFIGURE_DEPENDS "${_frontend}/src/*")
add_custom_command(
  OUTPUT "${TALVERIN_PAGE_INDEX}"
  COMMAND ${CMAKE_COMMAND} -E env "TALVERIN_HELP_URL=${TALVERIN_HELP_URL}"
          "${TALVERIN_NPM}" run --silent build -- --logLevel warn --outDir "${TALVERIN_PAGE_DIR_ABS}" --emptyOutDir
  DEPENDS "${_modules_stamp}" ${_page_sources} "${_frontend}/index.html" "${_frontend}/vite.config.js"
          "${PROJECT_SOURCE_DIR}/settings.env"
  WORKING_DIRECTORY "${_frontend}"
  COMMENT "Building the page"
  USES_TERMINAL)
add_custom_target(talverin_page DEPENDS "${TALVERIN_PAGE_INDEX}")
