# The web build (emscripten): korvex, korvex-pack and korvex-info as
# WebAssembly modules, each a factory that the page calls once per run, and
# the page itself, copied beside them into build-web/web/ with the zip
# library that npm ci fetches as package-lock.json pins it.
#
#   cmake --workflow --preset web
#
# Memory that runs out must reach the programs as std::bad_alloc, for
# korvex's 203 and the companions' messages: malloc returns null instead of
# aborting, and exceptions are WebAssembly's own, which the browsers have.
set(KORVEX_WEB_DIR ${CMAKE_BINARY_DIR}/web)
# The flags as the directory ends them apply to every target in it, the
# libraries made before this file too.
string(APPEND CMAKE_CXX_FLAGS " -fwasm-exceptions")
string(APPEND CMAKE_EXE_LINKER_FLAGS " -fwasm-exceptions")

# Debian's emcc finds its JavaScript parser (acorn, package node-acorn) only
# through NODE_PATH, which every link here is given, whoever starts the build.
set(KORVEX_WEB_NODE_PATH /usr/share/nodejs)

function(korvex_web_module TARGET)
  set_target_properties(${TARGET} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KORVEX_WEB_DIR} SUFFIX .js
    RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env NODE_PATH=${KORVEX_WEB_NODE_PATH}")
  target_link_options(${TARGET} PRIVATE
    -sMODULARIZE=1 -sEXPORT_ES6=1 -sENVIRONMENT=web,worker
    -sINVOKE_RUN=0 -sEXIT_RUNTIME=1 -sFORCE_FILESYSTEM=1
    -sALLOW_MEMORY_GROWTH=1 -sABORTING_MALLOC=0
    -sEXPORTED_RUNTIME_METHODS=FS,callMain)
endfunction()

foreach(KORVEX_TOOL korvex korvex-pack korvex-info)
  korvex_web_module(${KORVEX_TOOL})
endforeach()

# The page's own files, as they are in web/.
set(KORVEX_WEB_PAGE index.html korvex.css page.js runner.js worker.js)
set(KORVEX_WEB_COPIES)
foreach(KORVEX_FILE ${KORVEX_WEB_PAGE})
  add_custom_command(OUTPUT ${KORVEX_WEB_DIR}/${KORVEX_FILE}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/web/${KORVEX_FILE} ${KORVEX_WEB_DIR}/${KORVEX_FILE}
    DEPENDS ${PROJECT_SOURCE_DIR}/web/${KORVEX_FILE})
  list(APPEND KORVEX_WEB_COPIES ${KORVEX_WEB_DIR}/${KORVEX_FILE})
endforeach()

# npm ci in a folder of the build's own, so that the source tree holds no
# node_modules; the browser test finds playwright-core there too.
find_program(KORVEX_NPM npm REQUIRED)
set(KORVEX_NPM_DIR ${CMAKE_BINARY_DIR}/npm)
set(KORVEX_FFLATE ${KORVEX_NPM_DIR}/node_modules/fflate/esm/browser.js)
add_custom_command(OUTPUT ${KORVEX_FFLATE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVEX_NPM_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/web/package.json
          ${PROJECT_SOURCE_DIR}/web/package-lock.json ${KORVEX_NPM_DIR}
  COMMAND ${KORVEX_NPM} ci --prefix ${KORVEX_NPM_DIR} --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${KORVEX_FFLATE}
  DEPENDS ${PROJECT_SOURCE_DIR}/web/package.json ${PROJECT_SOURCE_DIR}/web/package-lock.json)
add_custom_command(OUTPUT ${KORVEX_WEB_DIR}/fflate.js
  COMMAND ${CMAKE_COMMAND} -E copy ${KORVEX_FFLATE} ${KORVEX_WEB_DIR}/fflate.js
  COMMAND ${CMAKE_COMMAND} -E copy ${KORVEX_NPM_DIR}/node_modules/fflate/LICENSE
          ${KORVEX_WEB_DIR}/fflate-LICENSE.txt
  DEPENDS ${KORVEX_FFLATE})
add_custom_target(korvex_web_page ALL DEPENDS ${KORVEX_WEB_COPIES} ${KORVEX_WEB_DIR}/fflate.js)
