# Read by CPack first (CPACK_PROJECT_CONFIG_FILE), before it stages or writes anything: wrong
# signing settings, and a release tree that would ship less than it should, stop it there.
include(${CPACK_ORVANE_SETUP_DIR}/setup-functions.cmake)

orvane_sign_settings(signing)
if(CPACK_ORVANE_RELEASE)
    set(missing "")
    if(NOT CPACK_ORVANE_MAKENSIS)
        string(APPEND missing "\n  no setup: NSIS's makensis was not found when this tree was "
                              "configured (ORVANE_MAKENSIS);")
    endif()
    if(NOT signing)
        string(APPEND missing "\n  no signing key given (ORVANE_SIGN_KEY or ORVANE_SIGN_PFX);")
    endif()
    if(missing)
        string(REGEX REPLACE ";$" "." missing "${missing}")
        message(FATAL_ERROR "A release tree (ORVANE_RELEASE) does not package with${missing}")
    endif()
endif()
