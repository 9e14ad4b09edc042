# cmake -DIN=UNSIGNED -DOUT=SIGNED -DPFX=FILE.pfx [-DTIMESTAMP_URL=URL] [-DCAFILE=PEM] [-DOSSLSIGNCODE=PATH]
#       -P LumoSignFile.cmake
# Signs IN into OUT with the certificate and key of PFX (SHA-256), its password taken from the environment
# variable LUMO_SIGN_PASSWORD, then checks OUT: the signature verifies (against CAFILE, else the system's
# certificates), and removing it gives IN byte for byte. Prints and writes OUT's SHA-256 as OUT.sha256.
# On any failure OUT is removed and the script fails; the password is never on a command line or printed.
foreach(required IN ITEMS IN OUT PFX)
    if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
        message(FATAL_ERROR "LumoSignFile: ${required} is not given")
    endif()
endforeach()
if(NOT DEFINED ENV{LUMO_SIGN_PASSWORD})
    message(FATAL_ERROR "LumoSignFile: set LUMO_SIGN_PASSWORD to the password of ${PFX} (empty for none)")
endif()
if(NOT OSSLSIGNCODE)
    set(OSSLSIGNCODE osslsigncode)
endif()

get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
file(REMOVE "${OUT}" "${OUT}.sha256")
set(removed "${OUT}.removed")

function(fail what)
    file(REMOVE "${OUT}" "${OUT}.sha256" "${removed}")
    message(FATAL_ERROR "LumoSignFile: ${what}")
endfunction()

set(sign_options -h sha256 -n "Lumo Installer")
if(TIMESTAMP_URL)
    list(APPEND sign_options -ts "${TIMESTAMP_URL}")
endif()
# The password goes through a pipe: the shell's printf is a built-in, so it is never any program's argument.
# osslsigncode 2.5 (Debian 12's) reads -readpass from a named file only, so the pipe is named /dev/stdin;
# "-" only in later versions.
execute_process(
    COMMAND sh -c "printf '%s' \"$LUMO_SIGN_PASSWORD\""
    COMMAND "${OSSLSIGNCODE}" sign -pkcs12 "${PFX}" -readpass /dev/stdin ${sign_options} -in "${IN}" -out "${OUT}"
    RESULTS_VARIABLE results OUTPUT_VARIABLE output ERROR_VARIABLE output)
list(GET results 1 signed)
if(NOT signed EQUAL 0 OR NOT EXISTS "${OUT}")
    fail("signing ${IN} with ${PFX} failed:\n${output}")
endif()

set(verify_options)
if(CAFILE)
    list(APPEND verify_options -CAfile "${CAFILE}" -TSA-CAfile "${CAFILE}")
endif()
execute_process(COMMAND "${OSSLSIGNCODE}" verify ${verify_options} -in "${OUT}"
    RESULT_VARIABLE verified OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT verified EQUAL 0)
    fail("the signature of ${OUT} does not verify:\n${output}")
endif()

execute_process(COMMAND "${OSSLSIGNCODE}" remove-signature -in "${OUT}" -out "${removed}"
    RESULT_VARIABLE stripped OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(SHA256 "${IN}" unsigned_hash)
if(stripped EQUAL 0 AND EXISTS "${removed}")
    file(SHA256 "${removed}" removed_hash)
endif()
file(REMOVE "${removed}")
if(NOT stripped EQUAL 0 OR NOT removed_hash STREQUAL unsigned_hash)
    fail("removing the signature of ${OUT} does not give ${IN} back:\n${output}")
endif()

file(SHA256 "${OUT}" signed_hash)
get_filename_component(name "${OUT}" NAME)
file(WRITE "${OUT}.sha256" "${signed_hash}  ${name}\n")
message("${OUT}: signed and verified; SHA-256 ${signed_hash}; without its signature ${unsigned_hash}, the unsigned build")
