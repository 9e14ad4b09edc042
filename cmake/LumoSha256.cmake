# cmake -DFILE=PATH -P LumoSha256.cmake: prints the file's SHA-256 and writes it beside it, as PATH.sha256
# in sha256sum's format (checked with `sha256sum -c` in that folder).
file(SHA256 "${FILE}" hash)
get_filename_component(name "${FILE}" NAME)
file(WRITE "${FILE}.sha256" "${hash}  ${name}\n")
message("${name} SHA-256: ${hash}")
