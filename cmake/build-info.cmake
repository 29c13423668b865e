# What a signed release was made from, published beside its signed files as build-info.txt:
# the commit, the Debian packages whose versions decide the bytes (or may), the WebView2 SDK
# and the time the files carry. One "name: value" line each, in this order. scripts/verify-release
# reads a release's before it builds and names each difference from the verifying machine.
#
# Included by setup/sign-package.cmake, which writes the release's. Run alone,
#   cmake -DOUT=<file> -P cmake/build-info.cmake
# writes this checkout's and this machine's, with SOURCE_DATE_EPOCH the commit's.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/package-times.cmake)

# The packages, as docs/releasing.md lists them. cmake and osslsigncode do not reach the
# bytes (verify-release warns of them); every other does.
set(ORVANE_BUILD_INFO_PACKAGES
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    binutils-mingw-w64-x86-64 nsis cmake zip osslsigncode)

# Writes the file out; epoch is the package's SOURCE_DATE_EPOCH, publish_url its addresses' base.
function(orvane_write_build_info out epoch publish_url)
    get_filename_component(source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ABSOLUTE)
    set(commit none)
    find_program(ORVANE_GIT git)
    if(ORVANE_GIT)
        execute_process(COMMAND ${ORVANE_GIT} -C ${source} rev-parse --verify HEAD
                        RESULT_VARIABLE result OUTPUT_VARIABLE head ERROR_QUIET
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(result EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
            set(commit ${head})
        endif()
    endif()
    file(READ ${source}/tools/webview2_sdk/WebView2Sdk.csproj project)
    foreach(pin Version Sha512)
        if(NOT project MATCHES "<WebView2Sdk${pin}>([^<]+)</WebView2Sdk${pin}>")
            message(FATAL_ERROR "No <WebView2Sdk${pin}> in tools/webview2_sdk/WebView2Sdk.csproj")
        endif()
        set(sdk_${pin} ${CMAKE_MATCH_1})
    endforeach()
    set(text "commit: ${commit}\n")
    foreach(package IN LISTS ORVANE_BUILD_INFO_PACKAGES)
        execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
                        RESULT_VARIABLE result OUTPUT_VARIABLE version ERROR_QUIET)
        if(NOT result EQUAL 0 OR version STREQUAL "")
            set(version none)
        endif()
        string(APPEND text "${package}: ${version}\n")
    endforeach()
    string(APPEND text "webview2-sdk: ${sdk_Version} sha512:${sdk_Sha512}\n"
                       "source-date-epoch: ${epoch}\n"
                       "publish-url: ${publish_url}\n")
    file(WRITE "${out}" "${text}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    unset(ENV{SOURCE_DATE_EPOCH})
    orvane_source_date_epoch(epoch)
    orvane_write_build_info("${OUT}" ${epoch} "${PUBLISH_URL}")
endif()
