# Everything comes from Debian's packages (scripts/setup installs them).
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(CLI11 QUIET)
find_package(PkgConfig REQUIRED)
find_package(sdbus-c++ REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_library(quelmo_deps INTERFACE)
add_library(quelmo::deps ALIAS quelmo_deps)
target_link_libraries(quelmo_deps INTERFACE
    Threads::Threads Boost::boost nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt
    SDBusCpp::sdbus-c++ PkgConfig::CURL PkgConfig::SODIUM)
target_compile_definitions(quelmo_deps INTERFACE SPDLOG_FMT_EXTERNAL)

# The desktop shell: GTK 3 window with a WebKitGTK 4.1 web view.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# Xlib and the Wayland client library: the shell watches the display connection's end itself.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
target_link_libraries(quelmo_deps INTERFACE PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::X11 PkgConfig::WAYLAND_CLIENT)
