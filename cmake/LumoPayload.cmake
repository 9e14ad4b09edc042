# The payload: the script pack the installer carries. A maintainer with the real pack sets LUMO_PAYLOAD;
# otherwise the build generates the deterministic sample pack. Either way it is checked with
# `lumo-extract --verify` before anything embeds it, and a pack that fails stops the build.

set(LUMO_PAYLOAD "" CACHE FILEPATH "Script pack (ZIP) to embed; empty: the generated sample pack")

if(LUMO_PAYLOAD)
    if(NOT EXISTS "${LUMO_PAYLOAD}")
        message(FATAL_ERROR "LUMO_PAYLOAD: ${LUMO_PAYLOAD} does not exist")
    endif()
    set(LUMO_PAYLOAD_FILE "${LUMO_PAYLOAD}")
else()
    set(LUMO_PAYLOAD_FILE "${CMAKE_BINARY_DIR}/payload/LumoSamplePack.zip")
    add_custom_command(OUTPUT "${LUMO_PAYLOAD_FILE}"
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${LUMO_SOURCE_DATE_EPOCH}
                ${Python3_EXECUTABLE} "${PROJECT_SOURCE_DIR}/tools/gen-sample-pack" "${LUMO_PAYLOAD_FILE}"
        DEPENDS "${PROJECT_SOURCE_DIR}/tools/gen-sample-pack" "${PROJECT_SOURCE_DIR}/tools/zipformat.py"
        COMMENT "Generating the sample script pack"
        VERBATIM)
endif()

set(LUMO_PAYLOAD_STAMP "${CMAKE_BINARY_DIR}/payload/verified.stamp")
add_custom_command(OUTPUT "${LUMO_PAYLOAD_STAMP}"
    COMMAND lumo-extract --verify "${LUMO_PAYLOAD_FILE}"
    COMMAND ${CMAKE_COMMAND} -E touch "${LUMO_PAYLOAD_STAMP}"
    DEPENDS lumo-extract "${LUMO_PAYLOAD_FILE}"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    COMMENT "Checking the payload ${LUMO_PAYLOAD_FILE}"
    VERBATIM)
add_custom_target(lumo_payload ALL DEPENDS "${LUMO_PAYLOAD_STAMP}")
