# Read by CPack first (CPACK_PROJECT_CONFIG_FILE), before it stages or writes anything: wrong
# signing settings, and a release tree that would ship less than it should, stop it there.
# Signed copies of an earlier package (perhaps of another commit) go first, so that a refused
# package leaves none at the path a release job publishes.
include(${CPACK_ORVANE_SETUP_DIR}/setup-functions.cmake)

file(REMOVE_RECURSE "${CPACK_PACKAGE_DIRECTORY}/signed"
                   "${CPACK_PACKAGE_DIRECTORY}/signed-unfinished")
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
    string(CONCAT no_stamp "no time-stamp server given (ORVANE_SIGN_TIMESTAMP_URL): the "
                           "signatures would stop verifying when the certificate expires")
    if(signing AND "$ENV{ORVANE_SIGN_TIMESTAMP_URL}" STREQUAL "")
        string(APPEND missing "\n  ${no_stamp};")
    endif()
    if(missing)
        string(REGEX REPLACE ";$" "." missing "${missing}")
        if(NOT signing AND "$ENV{ORVANE_SIGN_TIMESTAMP_URL}" STREQUAL "")
            string(APPEND missing "\n  And ${no_stamp}.")
        endif()
        message(FATAL_ERROR "A release tree (ORVANE_RELEASE) does not package with${missing}")
    endif()
    set(refused "")
    if(NOT CPACK_ORVANE_PUBLISH_URL_GIVEN)
        string(APPEND refused "\n  no address where the project is published: ORVANE_PUBLISH_URL "
                              "is unset, and the winget manifests would name the placeholder "
                              "${CPACK_ORVANE_PUBLISH_URL};")
    endif()
    # The environment's SOURCE_DATE_EPOCH would win over the commit's time.
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
        set(given "$ENV{SOURCE_DATE_EPOCH}")
        unset(ENV{SOURCE_DATE_EPOCH})
        set(ORVANE_PACKAGE_TIMES_FUNCTIONS_ONLY TRUE)
        include(${CPACK_ORVANE_SETUP_DIR}/../package-times.cmake)
        orvane_source_date_epoch(commit_epoch)
        set(ENV{SOURCE_DATE_EPOCH} "${given}")
        if(NOT given STREQUAL commit_epoch)
            string(APPEND refused "\n  SOURCE_DATE_EPOCH=${given} from the environment, which is "
                                  "not the commit's time, ${commit_epoch};")
        endif()
    endif()
    if(refused)
        string(REGEX REPLACE ";$" "." refused "${refused}")
        message(FATAL_ERROR "A release tree (ORVANE_RELEASE) does not package with${refused}")
    endif()
endif()
