# lumo_bind_imports(TARGET [KEEP dll,...]): the program's import table keeps kernel32 and msvcrt only
# (or the KEEP list); every other import is bound by the program itself at start, from System32, by
# Entry.cpp's entry point (README.md in this folder says why).
#
# A first link of the same sources, libraries and options, TARGET-import-scan, says which functions of
# which DLLs the program uses; bind-imports turns its import table into slots that replace the import
# library's. Call it in the folder that made TARGET, once TARGET's sources, libraries and options are set.

set(LUMO_IMPORTS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(lumo_bind_imports target)
    cmake_parse_arguments(ARG "" "KEEP" "" ${ARGN})
    if(NOT ARG_KEEP)
        set(ARG_KEEP kernel32.dll,msvcrt.dll)
    endif()
    get_target_property(target_dir ${target} SOURCE_DIR)
    if(NOT target_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
        message(FATAL_ERROR "lumo_bind_imports(${target}) must be called where ${target} is made (${target_dir})")
    endif()

    # Resources import nothing, and the payload is large: the scan leaves out resource scripts and the
    # object libraries made of them only.
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources EXCLUDE REGEX "\\.rc$")
    set(libraries)
    get_target_property(linked ${target} LINK_LIBRARIES)
    foreach(library IN LISTS linked)
        if(TARGET ${library})
            get_target_property(type ${library} TYPE)
            get_target_property(library_sources ${library} SOURCES)
            set(code_sources ${library_sources})
            list(FILTER code_sources EXCLUDE REGEX "\\.rc$")
            if(type STREQUAL "OBJECT_LIBRARY" AND library_sources AND NOT code_sources)
                continue()
            endif()
        endif()
        list(APPEND libraries ${library})
    endforeach()
    # The binder names each slot by the scan's symbol table, which a stripped link (-s) would drop.
    get_target_property(link_options ${target} LINK_OPTIONS)
    if(NOT link_options)
        set(link_options)
    endif()
    list(FILTER link_options EXCLUDE REGEX "^-s$|:-s>$")

    set(scan ${target}-import-scan)
    add_executable(${scan} ${sources})
    target_link_libraries(${scan} PRIVATE ${libraries})
    target_link_options(${scan} PRIVATE ${link_options})
    foreach(property WIN32_EXECUTABLE COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES)
        get_target_property(value ${target} ${property})
        if(value)
            set_property(TARGET ${scan} PROPERTY ${property} "${value}")
        endif()
    endforeach()
    set_target_properties(${scan} PROPERTIES EXCLUDE_FROM_ALL ON)

    set(bound ${CMAKE_CURRENT_BINARY_DIR}/${target}-imports/BoundImports.cpp)
    add_custom_command(OUTPUT ${bound}
        COMMAND ${Python3_EXECUTABLE} ${LUMO_IMPORTS_DIR}/bind-imports --program $<TARGET_FILE:${scan}>
                --keep ${ARG_KEEP} --out ${bound}
        DEPENDS ${scan} ${LUMO_IMPORTS_DIR}/bind-imports ${LUMO_IMPORTS_DIR}/peimage.py
        COMMENT "Binding the imports of ${target}"
        VERBATIM)
    target_sources(${target} PRIVATE ${LUMO_IMPORTS_DIR}/Entry.cpp ${bound})
    target_include_directories(${target} PRIVATE ${LUMO_IMPORTS_DIR})
    target_link_options(${target} PRIVATE -Wl,-e,_LumoEntry)
endfunction()
