# Run by CPack as the last of its CPACK_POST_BUILD_SCRIPTS, once every artifact is written:
# prints the SHA-256 of the exe, the zip and the setup, in sha256sum's format, so a rebuild
# can be checked against a release. CPack copies the zip into the package folder only after
# these scripts, so it is hashed where CPack wrote it; the setup is looked for in the folder.
cmake_minimum_required(VERSION 3.25)

set(artifacts)
if(EXISTS ${CPACK_TEMPORARY_DIRECTORY}/OrvaneBrowser.exe)
    list(APPEND artifacts ${CPACK_TEMPORARY_DIRECTORY}/OrvaneBrowser.exe)
endif()
file(GLOB setups ${CPACK_PACKAGE_DIRECTORY}/OrvaneBrowser-*-setup.exe)
list(SORT setups)
list(APPEND artifacts ${CPACK_PACKAGE_FILES} ${setups})

set(lines "SHA-256 of the package's files:")
foreach(artifact IN LISTS artifacts)
    file(SHA256 ${artifact} hash)
    get_filename_component(name ${artifact} NAME)
    string(APPEND lines "\n${hash}  ${name}")
endforeach()
message(STATUS "${lines}")
