# One warning set for our own targets, clean on native GCC/clang and on MinGW.
option(LUMO_WERROR "Treat warnings as errors" ON)

set(LUMO_WARNINGS
    -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wformat=2 -Wimplicit-fallthrough -Wcast-qual -Wundef -Wmissing-declarations -Wdate-time)

function(lumo_target_warnings target)
    target_compile_options(${target} PRIVATE ${LUMO_WARNINGS} $<$<BOOL:${LUMO_WERROR}>:-Werror>)
endfunction()

option(LUMO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (native only)" OFF)
if(LUMO_SANITIZE)
    if(WIN32)
        message(FATAL_ERROR "LUMO_SANITIZE is for the native build")
    endif()
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
