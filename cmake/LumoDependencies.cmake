# zlib, minizip and GoogleTest for every build.
#
# zlib: Debian's zlib1g-dev natively, Debian's MinGW zlib (static) for Windows.
# minizip: compiled here in every preset from one source, Debian's source package with its patch series
# and the project's patches in cmake/patches (tools/setup fetches and patches it into build/cache/minizip),
# so lumo-extract, the tests and the fuzz target run the very reader the installer runs.
# GoogleTest: Debian's libgtest-dev natively, compiled from /usr/src/googletest for Windows.

if(WIN32)
    set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)

set(LUMO_MINIZIP_SOURCE_DIR "${PROJECT_SOURCE_DIR}/build/cache/minizip" CACHE PATH
    "minizip sources: Debian's source package with its patches and the project's (tools/setup)")

# The sources must carry exactly the project's patches; tools/setup records which it applied.
file(GLOB _minizip_patches "${PROJECT_SOURCE_DIR}/cmake/patches/minizip-*.patch")
list(SORT _minizip_patches)
set(_minizip_stamp "")
foreach(_patch IN LISTS _minizip_patches)
    file(SHA256 "${_patch}" _hash)
    get_filename_component(_name "${_patch}" NAME)
    string(APPEND _minizip_stamp "${_hash}  ${_name}\n")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_minizip_patches})
set(_minizip_applied "")
if(EXISTS "${LUMO_MINIZIP_SOURCE_DIR}/.lumo-patches")
    file(READ "${LUMO_MINIZIP_SOURCE_DIR}/.lumo-patches" _minizip_applied)
endif()
if(NOT EXISTS "${LUMO_MINIZIP_SOURCE_DIR}/unzip.c" OR NOT EXISTS "${LUMO_MINIZIP_SOURCE_DIR}/.ready")
    message(FATAL_ERROR "minizip sources not found in ${LUMO_MINIZIP_SOURCE_DIR}. Run tools/setup first.")
endif()
if(NOT _minizip_applied STREQUAL _minizip_stamp)
    message(FATAL_ERROR "The minizip sources in ${LUMO_MINIZIP_SOURCE_DIR} do not carry the patches in "
                        "cmake/patches as they are now. Run tools/setup again.")
endif()

file(STRINGS "${LUMO_MINIZIP_SOURCE_DIR}/.ready" _minizip_version LIMIT_COUNT 1)
message(STATUS "minizip: ${_minizip_version} compiled from ${LUMO_MINIZIP_SOURCE_DIR}")
add_library(lumo_minizip_static STATIC
    "${LUMO_MINIZIP_SOURCE_DIR}/unzip.c"
    "${LUMO_MINIZIP_SOURCE_DIR}/ioapi.c")
target_include_directories(lumo_minizip_static SYSTEM PUBLIC "${LUMO_MINIZIP_SOURCE_DIR}")
# We read archives only, through our own file callbacks; no encryption support is compiled in.
target_compile_definitions(lumo_minizip_static PRIVATE NOUNCRYPT)
target_compile_options(lumo_minizip_static PRIVATE -w)
target_link_libraries(lumo_minizip_static PUBLIC ZLIB::ZLIB)
add_library(lumo_minizip INTERFACE)
add_library(lumo::minizip ALIAS lumo_minizip)
target_link_libraries(lumo_minizip INTERFACE lumo_minizip_static)

if(CMAKE_CROSSCOMPILING)
    set(LUMO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
    if(NOT EXISTS "${LUMO_GTEST_SOURCE_DIR}/CMakeLists.txt")
        message(FATAL_ERROR "GoogleTest sources not found in ${LUMO_GTEST_SOURCE_DIR}. Run tools/setup first.")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory("${LUMO_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL SYSTEM)
else()
    find_package(GTest REQUIRED)
endif()
