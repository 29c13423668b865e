# The per-user setup, OrvaneBrowser-<version>-setup.exe, made by the `package` target beside
# the zip from the same staged files (cmake/setup/make-setup.cmake runs makensis after CPack).
# Neither NSIS nor osslsigncode is needed to configure or build: without makensis the package
# is the zip alone, and says so.
# Signing is optional and happens to copies in <package folder>/signed/; the password comes
# from the environment or a file, never from the cache:
#   ORVANE_SIGN_PFX             a code-signing certificate with its key (PKCS#12)
#   ORVANE_SIGN_PASSWORD        its password (environment only), or
#   ORVANE_SIGN_PASSWORD_FILE   a file holding it
#   ORVANE_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server (optional)
# Each may be given in the environment when packaging, which wins, or as a CMake setting.
find_program(ORVANE_MAKENSIS makensis)
find_program(ORVANE_OSSLSIGNCODE osslsigncode)
set(ORVANE_SIGN_PFX "" CACHE FILEPATH "Code-signing certificate (PKCS#12) for the Windows package")
set(ORVANE_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the certificate's password")
set(ORVANE_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signatures")

# The publisher and the copyright come from the exe's version block, so both say the same.
function(orvane_version_value name out_var)
    file(STRINGS ${PROJECT_SOURCE_DIR}/resources/orvane.rc line REGEX "\"${name}\"" ENCODING UTF-8)
    string(REGEX REPLACE ".*\"${name}\", *\"([^\"]*)\".*" "\\1" value "${line}")
    set(${out_var} "${value}" PARENT_SCOPE)
endfunction()
orvane_version_value(CompanyName CPACK_ORVANE_PUBLISHER)
orvane_version_value(LegalCopyright CPACK_ORVANE_COPYRIGHT)
set(CPACK_ORVANE_VERSION ${PROJECT_VERSION})
set(CPACK_ORVANE_SETUP_FILE_NAME OrvaneBrowser-${PROJECT_VERSION}-setup.exe)
set(CPACK_ORVANE_SETUP_DIR ${PROJECT_SOURCE_DIR}/cmake/setup)
set(CPACK_ORVANE_ICON ${PROJECT_SOURCE_DIR}/resources/orvane.ico)
set(CPACK_ORVANE_MAKENSIS ${ORVANE_MAKENSIS})
set(CPACK_ORVANE_OSSLSIGNCODE ${ORVANE_OSSLSIGNCODE})
set(CPACK_ORVANE_SIGN_PFX "${ORVANE_SIGN_PFX}")
set(CPACK_ORVANE_SIGN_PASSWORD_FILE "${ORVANE_SIGN_PASSWORD_FILE}")
set(CPACK_ORVANE_SIGN_TIMESTAMP_URL "${ORVANE_SIGN_TIMESTAMP_URL}")
list(APPEND CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/setup/make-setup.cmake)
