# Runs after CPack has staged the package's files: compiles the setup over them beside the
# zip, then, when a key is given, makes signed copies in signed/. What an earlier package
# left there goes first, and so does what a package interrupted while signing left in
# signed-unfinished/, so the folder never mixes two builds.
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
set(out "${CPACK_PACKAGE_DIRECTORY}")
set(work "${CPACK_TOPLEVEL_DIRECTORY}/setup")
set(setup "${out}/${CPACK_ORVANE_SETUP_FILE_NAME}")
set(signed "${out}/signed")
set(unfinished "${out}/signed-unfinished")
include(${CPACK_ORVANE_SETUP_DIR}/setup-functions.cmake)
include(${CPACK_ORVANE_SETUP_DIR}/winget-manifest.cmake)

file(REMOVE_RECURSE "${setup}" "${signed}" "${unfinished}")
if(CPACK_ORVANE_MAKENSIS)
    orvane_make_setup("${stage}" "${work}/unsigned" "${setup}" "")
else()
    message(STATUS "No setup made: NSIS's makensis was not found when this tree was configured "
                   "(ORVANE_MAKENSIS).")
endif()
orvane_winget_manifest("${setup}" "${out}/winget")

orvane_sign_settings(signing)
if(NOT signing)
    message(STATUS "Not signing: no key given (ORVANE_SIGN_KEY or ORVANE_SIGN_PFX).")
    return()
endif()
if("$ENV{ORVANE_SIGN_TIMESTAMP_URL}" STREQUAL "" AND "$ENV{ORVANE_SIGN_ATTACH}" STREQUAL "")
    message(STATUS "Not time-stamping: no time-stamp server given (ORVANE_SIGN_TIMESTAMP_URL); "
                   "the signatures stop verifying when the certificate expires.")
endif()

# The signing runs in a process of its own: whichever of its steps fails, this one still
# removes the unfinished copies. It takes the signing settings from the environment, where
# orvane_sign_settings left them (a key's URI would not survive a -D list).
get_cmake_property(names VARIABLES)
list(FILTER names INCLUDE REGEX "^CPACK_ORVANE_")
list(FILTER names EXCLUDE REGEX "^CPACK_ORVANE_SIGN_")
set(settings "")
foreach(name IN LISTS names)
    list(APPEND settings "-D${name}=${${name}}")
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" ${settings} "-DSTAGE=${stage}" "-DWORK=${work}/signed"
                        "-DOUT=${unfinished}" "-DPACKAGE=${CPACK_PACKAGE_FILE_NAME}"
                        -P "${CPACK_ORVANE_SETUP_DIR}/sign-package.cmake"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE_RECURSE "${unfinished}" "${work}/signed")
    message(FATAL_ERROR "Signing failed (above): no signed copies were made.")
endif()
file(RENAME "${unfinished}" "${signed}")
message(STATUS "Signed copies: ${signed}")
