# Makes the signed copies in OUT: the exe, a zip with it, and a setup with it and a signed
# uninstaller, itself signed. Run by make-setup.cmake with the CPACK_ORVANE_* settings, the
# staged files (STAGE), a work folder (WORK) and the package's name (PACKAGE).
include(${CMAKE_CURRENT_LIST_DIR}/setup-functions.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../package-times.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../package-zip.cmake)

set(copy "${WORK}/${PACKAGE}")
file(REMOVE_RECURSE "${WORK}" "${OUT}")
file(MAKE_DIRECTORY "${WORK}" "${OUT}")
file(COPY "${STAGE}/" DESTINATION "${copy}")
orvane_sign("${STAGE}/OrvaneBrowser.exe" "${copy}/OrvaneBrowser.exe")
orvane_stamp_files("${copy}" "$ENV{SOURCE_DATE_EPOCH}")
file(COPY "${copy}/OrvaneBrowser.exe" DESTINATION "${OUT}")
orvane_zip("${OUT}/${PACKAGE}.zip" "${WORK}" "${copy}")
if(CPACK_ORVANE_MAKENSIS)
    orvane_make_setup("${copy}" "${WORK}/setup" "${WORK}/unsigned-setup.exe"
        "\"${CMAKE_COMMAND}\" -DFILE=\"%1\" -P \"${CMAKE_CURRENT_LIST_DIR}/sign-file.cmake\"")
    orvane_sign("${WORK}/unsigned-setup.exe" "${OUT}/${CPACK_ORVANE_SETUP_FILE_NAME}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/winget-manifest.cmake)
orvane_winget_manifest("${OUT}/${CPACK_ORVANE_SETUP_FILE_NAME}" "${OUT}/winget")
