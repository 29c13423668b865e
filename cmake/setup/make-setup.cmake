# Runs after CPack has staged the package's files: compiles the setup over them beside the
# zip, then, when a certificate is given, makes signed copies in signed/.
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
set(out "${CPACK_PACKAGE_DIRECTORY}")
set(work "${CPACK_TOPLEVEL_DIRECTORY}/setup")
include(${CPACK_ORVANE_SETUP_DIR}/setup-functions.cmake)

orvane_make_setup("${stage}" "${work}/unsigned" "${out}/${CPACK_ORVANE_SETUP_FILE_NAME}" "")

orvane_sign_settings(signing)
if(NOT signing)
    message(STATUS "Not signing: no certificate given (ORVANE_SIGN_PFX).")
    return()
endif()

set(signed "${out}/signed")
set(signed_stage "${work}/signed/${CPACK_PACKAGE_FILE_NAME}")
file(REMOVE_RECURSE "${signed}" "${work}/signed")
file(MAKE_DIRECTORY "${signed}")
file(COPY "${stage}/" DESTINATION "${signed_stage}")
orvane_sign("${stage}/OrvaneBrowser.exe" "${signed_stage}/OrvaneBrowser.exe")
file(COPY_FILE "${signed_stage}/OrvaneBrowser.exe" "${signed}/OrvaneBrowser.exe")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${signed}/${CPACK_PACKAGE_FILE_NAME}.zip"
                        --format=zip "${CPACK_PACKAGE_FILE_NAME}"
                WORKING_DIRECTORY "${work}/signed" COMMAND_ERROR_IS_FATAL ANY)
orvane_make_setup("${signed_stage}" "${work}/signed-setup" "${work}/unsigned-setup.exe"
    "\"${CPACK_ORVANE_CMAKE}\" -DFILE=%1 -P \"${CPACK_ORVANE_SETUP_DIR}/sign-file.cmake\"")
orvane_sign("${work}/unsigned-setup.exe" "${signed}/${CPACK_ORVANE_SETUP_FILE_NAME}")
orvane_sign_cleanup()
message(STATUS "Signed copies: ${signed}")
