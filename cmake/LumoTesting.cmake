# Unit tests: discovered case by case natively; one ctest test per executable under Wine, where each
# start costs a second.

include(GoogleTest)

if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(LUMO_UNDER_WINE ON)
    # Wine's first start of a prefix is paid once here, not by the tests that need it.
    add_test(NAME wine.prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --prepare)
    set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 400
        ENVIRONMENT "LUMO_BUILD_DIR=${CMAKE_BINARY_DIR}")
else()
    set(LUMO_UNDER_WINE OFF)
endif()

# Marks a test that runs Windows programs as needing the Wine prefix.
function(lumo_wine_test_properties test_name)
    if(LUMO_UNDER_WINE)
        set_property(TEST ${test_name} APPEND PROPERTY FIXTURES_REQUIRED wine)
        set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT "LUMO_BUILD_DIR=${CMAKE_BINARY_DIR}")
    endif()
endfunction()

# lumo_add_unit_test(NAME [SHARDS N] SOURCES... LIBRARIES...)
# SHARDS: under Wine, the cases are split into N ctest tests (gtest's own sharding), each with a limit of
# its own, so that a slow machine's run of the long sweeps does not pass one test's limit.
function(lumo_add_unit_test name)
    cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main)
    lumo_target_warnings(${name})
    if(WIN32)
        if(NOT ARG_SHARDS)
            set(ARG_SHARDS 1)
        endif()
        math(EXPR last "${ARG_SHARDS} - 1")
        foreach(shard RANGE ${last})
            set(test_name ${name})
            if(ARG_SHARDS GREATER 1)
                math(EXPR number "${shard} + 1")
                set(test_name ${name}.${number}-of-${ARG_SHARDS})
            endif()
            add_test(NAME ${test_name} COMMAND ${name})
            set_tests_properties(${test_name} PROPERTIES TIMEOUT 600
                ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
            lumo_wine_test_properties(${test_name})
            # The Wine runner's own limit just under ctest's: the fault sweeps start thousands of installs,
            # which a busy machine may take more than the runner's default five minutes for.
            set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT "LUMO_WINE_TIMEOUT=590")
        endforeach()
    else()
        # Under the sanitizers (a debug build, several times slower) one fault sweep alone takes more
        # than five minutes.
        set(timeout 300)
        if(LUMO_SANITIZE)
            set(timeout 900)
        endif()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT ${timeout})
    endif()
endfunction()
