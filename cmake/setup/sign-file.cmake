# Signs FILE in place; makensis runs it on the uninstaller before it goes into the setup, and
# fails when it fails (!uninstfinalize ... = 0). makensis hands over a file of a predictable
# name in the shared /tmp: the signing happens in WORK, a folder of the build's own, and only
# the finished copy goes back.
include(${CMAKE_CURRENT_LIST_DIR}/setup-functions.cmake)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/signed")
file(COPY_FILE "${FILE}" "${WORK}/Uninstall.exe")
orvane_sign("${WORK}/Uninstall.exe" "${WORK}/signed/Uninstall.exe" 3-Uninstall.exe)
file(COPY_FILE "${WORK}/signed/Uninstall.exe" "${FILE}")
