# Includes between the source folders, and imports between the web UI's folders, run only
# downward (scripts/check-layering holds the rules). The check runs before anything of the target
# compiles, and again whenever a source changes, so a wrong include or import fails the build.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(quelmo_check_layering target root)
    set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/check-layering)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${root}/src/*.hpp ${root}/src/*.cpp ${root}/src/*.h
        ${root}/lullmerevr_oscquery/*.hpp ${root}/lullmerevr_oscquery/*.cpp
        ${root}/openvr_binding/*.hpp ${root}/openvr_binding/*.cpp
        ${root}/ui/src/*.ts)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_layering.stamp)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${Python3_EXECUTABLE} ${script} --stamp ${stamp} ${root}
        DEPENDS ${sources} ${script}
        COMMENT "Checking that includes and imports run only downward"
        VERBATIM)
    add_custom_target(${target}_layering DEPENDS ${stamp})
    add_dependencies(${target} ${target}_layering)
endfunction()
