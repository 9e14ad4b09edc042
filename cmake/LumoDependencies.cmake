# zlib, minizip and GoogleTest for both builds.
#
# Native: Debian's zlib1g-dev, libminizip-dev and libgtest-dev.
# Windows: Debian's MinGW zlib (static), minizip compiled here from Debian's source package (fetched by
# tools/setup into build/cache/minizip), unless pkg-config finds a minizip built for the target, and
# GoogleTest compiled from the sources Debian ships in /usr/src/googletest.

if(WIN32)
    set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(LUMO_PC_MINIZIP QUIET minizip)
endif()

set(LUMO_MINIZIP_SOURCE_DIR "${PROJECT_SOURCE_DIR}/build/cache/minizip" CACHE PATH
    "Debian's minizip sources, used where no minizip for the target is installed")

add_library(lumo_minizip INTERFACE)
add_library(lumo::minizip ALIAS lumo_minizip)
if(LUMO_PC_MINIZIP_FOUND)
    message(STATUS "minizip: ${LUMO_PC_MINIZIP_VERSION} from pkg-config")
    target_include_directories(lumo_minizip SYSTEM INTERFACE ${LUMO_PC_MINIZIP_INCLUDE_DIRS})
    if(WIN32)
        # Linked in, so the program stays one file.
        target_link_options(lumo_minizip INTERFACE ${LUMO_PC_MINIZIP_STATIC_LDFLAGS})
    else()
        target_link_directories(lumo_minizip INTERFACE ${LUMO_PC_MINIZIP_LIBRARY_DIRS})
        target_link_libraries(lumo_minizip INTERFACE ${LUMO_PC_MINIZIP_LIBRARIES})
    endif()
    target_link_libraries(lumo_minizip INTERFACE ZLIB::ZLIB)
elseif(EXISTS "${LUMO_MINIZIP_SOURCE_DIR}/unzip.c")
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
    target_link_libraries(lumo_minizip INTERFACE lumo_minizip_static)
else()
    message(FATAL_ERROR "minizip not found: no pkg-config 'minizip' for this target and no sources in "
                        "${LUMO_MINIZIP_SOURCE_DIR}. Run tools/setup first.")
endif()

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
