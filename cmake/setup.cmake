# The per-user setup, OrvaneBrowser-<version>-setup.exe, made by the `package` target beside
# the zip from the same staged files (cmake/setup/make-setup.cmake runs makensis after CPack).
# Neither NSIS nor osslsigncode is needed to configure or build: without makensis the package
# is the zip alone, and says so; ORVANE_RELEASE makes that, a missing key or a missing
# time-stamp server an error.
# Signing is optional and happens to copies in <package folder>/signed/, with a key on a
# PKCS#11 token or in a PKCS#12 file:
#   ORVANE_SIGN_PKCS11_MODULE   the token's PKCS#11 library
#   ORVANE_SIGN_KEY             the key on it, a PKCS#11 URI (pkcs11:token=...;object=...)
#   ORVANE_SIGN_CERT            its certificate chain (PEM)
#   ORVANE_SIGN_PFX             or a certificate with its key (PKCS#12)
#   ORVANE_SIGN_PASSWORD        the PIN or password (environment only), or
#   ORVANE_SIGN_PASSWORD_FILE   a file holding it
#   ORVANE_SIGN_TIMESTAMP_URL   RFC 3161 time-stamp servers, separated by spaces, tried in
#                               turn; a release tree (ORVANE_RELEASE) needs one
#   ORVANE_SIGN_TIMESTAMP_TIMEOUT  seconds to wait for each of them (30)
# Each may be given in the environment when packaging, which wins, or as a CMake setting,
# except the password: it goes from the environment to osslsigncode's standard input only.
find_program(ORVANE_MAKENSIS makensis)
find_program(ORVANE_OSSLSIGNCODE osslsigncode)
option(ORVANE_RELEASE
    "Make the package step fail without a setup, a signing key or a time-stamp server" OFF)
set(ORVANE_SIGN_PKCS11_MODULE "" CACHE FILEPATH "PKCS#11 library of the code-signing key's token")
set(ORVANE_SIGN_KEY "" CACHE STRING "PKCS#11 URI of the code-signing key")
set(ORVANE_SIGN_CERT "" CACHE FILEPATH "Certificate chain (PEM) of the code-signing key")
set(ORVANE_SIGN_PFX "" CACHE FILEPATH "Code-signing certificate with its key (PKCS#12)")
set(ORVANE_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the PIN or the PKCS#12 password")
set(ORVANE_SIGN_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp servers for the signatures, separated by spaces, tried in turn")
set(ORVANE_SIGN_TIMESTAMP_TIMEOUT "" CACHE STRING "Seconds to wait for each time-stamp server")
# The project's published repository: the winget manifests' addresses, the setup's at
# <url>/releases/download/v<version>/ and the install page's at <url>/blob/v<version>/docs/.
# Unset, a placeholder stands in; a release tree refuses to package with it.
set(ORVANE_PUBLISH_PLACEHOLDER "https://github.com/orvane-software/OrvaneBrowser")
set(ORVANE_PUBLISH_URL "" CACHE STRING
    "Where the project and its releases are published, for winget (empty: a placeholder)")
# A release's bytes come from the commit and the toolchain alone: flags from the builder's
# environment would reach the compiler and the linker (CMake takes them in at the first
# configure), and the package's time is the commit's.
if(ORVANE_RELEASE)
    set(flags "")
    foreach(name CFLAGS CXXFLAGS CPPFLAGS LDFLAGS RCFLAGS)
        if(NOT "$ENV{${name}}" STREQUAL "")
            string(APPEND flags " ${name}")
        endif()
    endforeach()
    if(flags)
        message(FATAL_ERROR "A release tree (ORVANE_RELEASE) takes no compiler or linker flags "
                            "from the environment, and these are set:${flags}. Unset them and "
                            "configure an empty tree.")
    endif()
endif()
# A -D puts it into CMakeCache.txt in clear: take it out again, and say where it belongs.
if(DEFINED CACHE{ORVANE_SIGN_PASSWORD})
    unset(ORVANE_SIGN_PASSWORD CACHE)
    message(FATAL_ERROR "ORVANE_SIGN_PASSWORD is read from the environment when packaging, "
                        "never from a CMake setting; it was removed from the cache.")
endif()
# So is a PIN in the key's URI, and from there it would reach CPack's settings as well.
include(${PROJECT_SOURCE_DIR}/cmake/setup/setup-functions.cmake)
orvane_key_holds_pin("${ORVANE_SIGN_KEY}" pin)
if(pin)
    unset(ORVANE_SIGN_KEY CACHE)
    message(FATAL_ERROR "${pin} It was removed from the cache.")
endif()

# The publisher and the copyright come from the exe's version block, so both say the same.
function(orvane_version_value name out_var)
    file(STRINGS ${PROJECT_SOURCE_DIR}/resources/orvane.rc line REGEX "\"${name}\"" ENCODING UTF-8)
    string(REGEX REPLACE ".*\"${name}\", *\"([^\"]*)\".*" "\\1" value "${line}")
    set(${out_var} "${value}" PARENT_SCOPE)
endfunction()
orvane_version_value(CompanyName CPACK_ORVANE_PUBLISHER)
orvane_version_value(LegalCopyright CPACK_ORVANE_COPYRIGHT)
set(CPACK_ORVANE_VERSION ${PROJECT_VERSION})
set(CPACK_ORVANE_SETUP_FILE_NAME ${ORVANE_PACKAGE_BASE}-setup.exe)
set(CPACK_ORVANE_SETUP_DIR ${PROJECT_SOURCE_DIR}/cmake/setup)
set(CPACK_ORVANE_ICON ${PROJECT_SOURCE_DIR}/resources/orvane.ico)
set(CPACK_ORVANE_MAKENSIS ${ORVANE_MAKENSIS})
set(CPACK_ORVANE_OSSLSIGNCODE ${ORVANE_OSSLSIGNCODE})
set(CPACK_ORVANE_RELEASE ${ORVANE_RELEASE})
set(CPACK_ORVANE_PUBLISH_URL "${ORVANE_PUBLISH_URL}")
set(CPACK_ORVANE_PUBLISH_URL_GIVEN TRUE)
if(ORVANE_PUBLISH_URL STREQUAL "")
    set(CPACK_ORVANE_PUBLISH_URL "${ORVANE_PUBLISH_PLACEHOLDER}")
    set(CPACK_ORVANE_PUBLISH_URL_GIVEN FALSE)
endif()
foreach(name PKCS11_MODULE KEY CERT PFX PASSWORD_FILE TIMESTAMP_URL TIMESTAMP_TIMEOUT)
    set(CPACK_ORVANE_SIGN_${name} "${ORVANE_SIGN_${name}}")
endforeach()
# Read by CPack before it stages or writes anything: the signing settings are checked there.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/setup/package-settings.cmake)
list(APPEND CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/setup/make-setup.cmake)
