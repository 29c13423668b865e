# Signs FILE in place; makensis runs it on the uninstaller before it goes into the setup, and
# fails when it fails (!uninstfinalize ... = 0).
include(${CMAKE_CURRENT_LIST_DIR}/setup-functions.cmake)
orvane_sign("${FILE}" "${FILE}.signed")
file(RENAME "${FILE}.signed" "${FILE}")
