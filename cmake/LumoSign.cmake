# Signing a release: configured with -DLUMO_SIGN_PFX=FILE.pfx (its password in the environment variable
# LUMO_SIGN_PASSWORD when building), the build writes a signed copy of the program, signed/LumoInstaller.exe
# beside the unsigned one, with osslsigncode (SHA-256), and checks it. The unsigned program stays as it
# was: it is what two builds of one commit give byte for byte, and what removing the signature gives back.
set(LUMO_SIGN_PFX "" CACHE FILEPATH "PKCS#12 file (certificate and key) to sign the program with; empty: no signing")
set(LUMO_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signature; empty: none")
set(LUMO_SIGN_CAFILE "" CACHE FILEPATH "certificates the signature is checked against; empty: the system's")
set(LUMO_SIGN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/LumoSignFile.cmake)

# lumo_sign_program(TARGET): after each link of TARGET, its signed copy in signed/ under its folder.
function(lumo_sign_program target)
    if(LUMO_SIGN_PFX STREQUAL "")
        return()
    endif()
    if(NOT EXISTS "${LUMO_SIGN_PFX}")
        message(FATAL_ERROR "LUMO_SIGN_PFX: no file at ${LUMO_SIGN_PFX}")
    endif()
    if(NOT LUMO_SIGN_CAFILE STREQUAL "" AND NOT EXISTS "${LUMO_SIGN_CAFILE}")
        message(FATAL_ERROR "LUMO_SIGN_CAFILE: no file at ${LUMO_SIGN_CAFILE}")
    endif()
    if(NOT LUMO_SIGN_TIMESTAMP_URL STREQUAL "" AND NOT LUMO_SIGN_TIMESTAMP_URL MATCHES "^https?://[^ ]+$")
        message(FATAL_ERROR "LUMO_SIGN_TIMESTAMP_URL: not an http or https address: ${LUMO_SIGN_TIMESTAMP_URL}")
    endif()
    find_program(LUMO_OSSLSIGNCODE osslsigncode REQUIRED)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DIN=$<TARGET_FILE:${target}>
                -DOUT=$<TARGET_FILE_DIR:${target}>/signed/$<TARGET_FILE_NAME:${target}>
                -DPFX=${LUMO_SIGN_PFX} -DTIMESTAMP_URL=${LUMO_SIGN_TIMESTAMP_URL} -DCAFILE=${LUMO_SIGN_CAFILE}
                -DOSSLSIGNCODE=${LUMO_OSSLSIGNCODE} -P ${LUMO_SIGN_SCRIPT}
        VERBATIM)
endfunction()
