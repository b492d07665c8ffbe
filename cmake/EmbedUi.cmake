# Builds the web UI (ui/, Vite) into this build directory and compiles its files into
# quelmo_lib, so the program needs no UI files on disk. Re-runs when a UI source changes or
# the commit changes (the UI shows the commit as its build id).
find_program(NPM_EXECUTABLE npm REQUIRED)

set(QUELMO_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(QUELMO_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(QUELMO_UI_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/ui_assets.cpp)

file(GLOB_RECURSE QUELMO_UI_SOURCES CONFIGURE_DEPENDS
    ${QUELMO_UI_DIR}/src/*.ts ${QUELMO_UI_DIR}/src/*.css ${QUELMO_UI_DIR}/src/fonts/* ${QUELMO_UI_DIR}/public/*)
list(APPEND QUELMO_UI_SOURCES
    ${QUELMO_UI_DIR}/index.html ${QUELMO_UI_DIR}/package.json ${QUELMO_UI_DIR}/package-lock.json
    ${QUELMO_UI_DIR}/vite.config.ts ${QUELMO_UI_DIR}/tsconfig.json)
if(EXISTS ${CMAKE_SOURCE_DIR}/.git/logs/HEAD)
    list(APPEND QUELMO_UI_SOURCES ${CMAKE_SOURCE_DIR}/.git/logs/HEAD)
endif()

add_custom_command(
    OUTPUT ${QUELMO_UI_ASSETS_CPP}
    COMMAND ${NPM_EXECUTABLE} run --silent build -- --outDir ${QUELMO_UI_DIST} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -DDIST=${QUELMO_UI_DIST} -DOUT=${QUELMO_UI_ASSETS_CPP}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    WORKING_DIRECTORY ${QUELMO_UI_DIR}
    DEPENDS ${QUELMO_UI_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Building the web UI and embedding it"
    VERBATIM)
target_sources(quelmo_lib PRIVATE ${QUELMO_UI_ASSETS_CPP})
