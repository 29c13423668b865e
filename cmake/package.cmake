# The Windows package: the exe, Microsoft's x64 loader library with the SDK's licence, the
# third-party notices, and a note for its users. The stand-in loader of the development
# build is not part of it.
# The zip and the setup (cmake/setup.cmake) hold the same staged files.
install(TARGETS OrvaneBrowser RUNTIME DESTINATION .)
install(FILES ${ORVANE_WEBVIEW2_LOADER} DESTINATION .)
install(FILES ${ORVANE_WEBVIEW2_LICENSE} DESTINATION . RENAME WebView2-LICENSE.txt)
install(FILES ${PROJECT_BINARY_DIR}/windows-package-readme.txt DESTINATION . RENAME README.txt)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME OrvaneBrowser)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
orvane_package_base(${PROJECT_VERSION} "${ORVANE_SERVICE_HOST}" "${ORVANE_SERVICE_PORT}" ORVANE_PACKAGE_BASE)
set(CPACK_PACKAGE_FILE_NAME ${ORVANE_PACKAGE_BASE}-win64)
# The staged files are checked and take the commit's time; the zip is written again in a
# fixed form; the setup is made from the same staged files; the hashes of this build's
# files are printed by the last script of all.
orvane_webview2_sdk_pins(webview2)
set(CPACK_ORVANE_LOADER ${ORVANE_WEBVIEW2_LOADER})
set(CPACK_ORVANE_LOADER_SHA256 ${webview2_LOADER_SHA256})
set(CPACK_ORVANE_WEBVIEW2_SDK ${ORVANE_WEBVIEW2_SDK})
# The notices are written into the staged files from the linker's map of what the exe took
# in (package-notices.cmake); MSVC's runtime asks for none.
set(CPACK_ORVANE_LINK_MAP "")
if(MINGW)
    set(CPACK_ORVANE_LINK_MAP ${PROJECT_BINARY_DIR}/app/OrvaneBrowser.map)
    target_link_options(OrvaneBrowser PRIVATE "-Wl,-Map=${CPACK_ORVANE_LINK_MAP}")
endif()
set(CPACK_ORVANE_OWN_TREES ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-check.cmake
                                    ${PROJECT_SOURCE_DIR}/cmake/package-notices.cmake
                                    ${PROJECT_SOURCE_DIR}/cmake/package-times.cmake)
list(APPEND CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-zip.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/setup.cmake)
list(APPEND CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-hashes.cmake)
include(CPack)
