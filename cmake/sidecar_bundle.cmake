# Lays out the application connection sidecar bundle beside the program: the sidecar
# script and the preflight copied from SOURCE into DEST, and artifact-manifest.json with
# the SHA-256 and size of each. The Loomwright module is not part of it.
#
#   cmake -DSOURCE=<folder> -DDEST=<folder> -P sidecar_bundle.cmake
set(files application-connection-sidecar.mjs preflight.mjs)
file(MAKE_DIRECTORY "${DEST}")
set(entries "")
foreach(f IN LISTS files)
  file(COPY_FILE "${SOURCE}/${f}" "${DEST}/${f}" ONLY_IF_DIFFERENT)
  file(SHA256 "${DEST}/${f}" sum)
  file(SIZE "${DEST}/${f}" size)
  list(APPEND entries "    \"${f}\": {\n      \"sha256\": \"${sum}\",\n      \"size\": ${size}\n    }")
endforeach()
list(JOIN entries ",\n" body)
file(WRITE "${DEST}/artifact-manifest.json.new" "{\n  \"version\": 1,\n  \"files\": {\n${body}\n  }\n}\n")
file(COPY_FILE "${DEST}/artifact-manifest.json.new" "${DEST}/artifact-manifest.json" ONLY_IF_DIFFERENT)
file(REMOVE "${DEST}/artifact-manifest.json.new")
