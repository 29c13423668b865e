# Run by CPack once the package is staged (CPACK_PRE_BUILD_SCRIPTS), before anything is
# written from it: a failure here leaves no package behind. The loader is copied from the SDK
# at package time, so the staged copy is checked against its pin again; and the zip writer
# must be there.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/package-zip.cmake)

orvane_find_zip(zip)
file(SHA256 "${CPACK_TEMPORARY_DIRECTORY}/WebView2Loader.dll" hash)
if(NOT hash STREQUAL CPACK_ORVANE_LOADER_SHA256)
    message(FATAL_ERROR "The staged WebView2Loader.dll, from ${CPACK_ORVANE_LOADER}, is not the "
                        "file we pinned:\n  its SHA256: ${hash}\n"
                        "  pinned SHA256: ${CPACK_ORVANE_LOADER_SHA256}\n"
                        "(the pins are in tools/webview2_sdk/WebView2Sdk.csproj)")
endif()
