# Run by CPack as the last of its CPACK_POST_BUILD_SCRIPTS, once every artifact is written:
# prints the SHA-256 of this build's exe, zip and setup, in sha256sum's format, so a rebuild
# can be checked against a release. CPack copies the zip into the package folder only after
# these scripts, so it is hashed where CPack wrote it. make-setup.cmake removes an earlier
# setup before it makes one, so a setup in the package folder is this build's.
cmake_minimum_required(VERSION 3.25)

set(artifacts "${CPACK_TEMPORARY_DIRECTORY}/OrvaneBrowser.exe" ${CPACK_PACKAGE_FILES})
set(setup "${CPACK_PACKAGE_DIRECTORY}/${CPACK_ORVANE_SETUP_FILE_NAME}")
if(EXISTS "${setup}")
    list(APPEND artifacts "${setup}")
endif()

set(lines "SHA-256 of the package's files:")
foreach(artifact IN LISTS artifacts)
    file(SHA256 "${artifact}" hash)
    get_filename_component(name "${artifact}" NAME)
    string(APPEND lines "\n${hash}  ${name}")
endforeach()
message(STATUS "${lines}")
