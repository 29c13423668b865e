# Microsoft's WebView2 SDK, the NuGet package Microsoft.Web.WebView2 at the version pinned in
# tools/webview2_sdk/WebView2Sdk.csproj, restored with `dotnet restore` into a cache folder.
# A cache that already holds the whole package is used as it is, without the network.
#
# Included by the root CMakeLists.txt for Windows trees, where ORVANE_WEBVIEW2_SDK_DIR may
# name an unpacked package instead. Run as a script by scripts/install-deps:
#   cmake -D ORVANE_WEBVIEW2_SDK_CACHE=<folder> -P cmake/webview2-sdk.cmake
set(ORVANE_WEBVIEW2_SDK_PROJECT ${CMAKE_CURRENT_LIST_DIR}/../tools/webview2_sdk/WebView2Sdk.csproj)
get_filename_component(ORVANE_WEBVIEW2_SDK_PROJECT ${ORVANE_WEBVIEW2_SDK_PROJECT} ABSOLUTE)

# What the build takes from the package; NuGet writes .nupkg.metadata once it has unpacked
# everything, so a folder without it is a restore that was cut short.
set(ORVANE_WEBVIEW2_SDK_FILES
    build/native/include/WebView2.h build/native/x64/WebView2Loader.dll LICENSE.txt)

function(orvane_webview2_sdk_pinned_version out)
    file(READ ${ORVANE_WEBVIEW2_SDK_PROJECT} project)
    if(NOT project MATCHES "<WebView2SdkVersion>([^<]+)</WebView2SdkVersion>")
        message(FATAL_ERROR "No <WebView2SdkVersion> in ${ORVANE_WEBVIEW2_SDK_PROJECT}")
    endif()
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

function(orvane_webview2_sdk_missing dir out)
    set(missing)
    foreach(file IN LISTS ORVANE_WEBVIEW2_SDK_FILES)
        if(NOT EXISTS ${dir}/${file})
            list(APPEND missing ${file})
        endif()
    endforeach()
    set(${out} ${missing} PARENT_SCOPE)
endfunction()

# Sets out to the package folder in the cache, restoring it first when it is not complete.
function(orvane_restore_webview2_sdk cache out)
    orvane_webview2_sdk_pinned_version(version)
    set(package ${cache}/microsoft.web.webview2/${version})
    orvane_webview2_sdk_missing(${package} missing)
    if(NOT missing AND EXISTS ${package}/.nupkg.metadata)
        set(${out} ${package} PARENT_SCOPE)
        return()
    endif()
    file(REMOVE_RECURSE ${package})

    set(tried "dotnet restore ${ORVANE_WEBVIEW2_SDK_PROJECT} --packages ${cache} -p:OrvaneRestoreDir=${cache}")
    find_program(ORVANE_DOTNET dotnet)
    if(NOT ORVANE_DOTNET)
        message(FATAL_ERROR
            "Microsoft.Web.WebView2 ${version} is needed and not in ${cache}, and there is no "
            "`dotnet` (the .NET SDK) on PATH to restore it with.\n"
            "Install the .NET SDK and run again (it would run: ${tried}), or set "
            "ORVANE_WEBVIEW2_SDK_DIR to an unpacked Microsoft.Web.WebView2 ${version} package.")
    endif()
    message(STATUS "Restoring Microsoft.Web.WebView2 ${version} into ${cache}")
    set(ENV{DOTNET_CLI_TELEMETRY_OPTOUT} 1)
    set(ENV{DOTNET_NOLOGO} 1)
    execute_process(
        COMMAND ${ORVANE_DOTNET} restore ${ORVANE_WEBVIEW2_SDK_PROJECT} --packages ${cache}
                -p:OrvaneRestoreDir=${cache}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    orvane_webview2_sdk_missing(${package} missing)
    if(result OR missing)
        string(JOIN ", " missing ${missing})
        execute_process(COMMAND ${ORVANE_DOTNET} nuget list source
                        OUTPUT_VARIABLE sources ERROR_VARIABLE sources)
        message(FATAL_ERROR
            "Could not restore Microsoft.Web.WebView2 ${version} (exit code ${result}; "
            "missing afterwards: ${missing}).\n"
            "Tried: ${tried}\n${output}\n"
            "NuGet sources (dotnet nuget list source):\n${sources}\n"
            "Without the network, set ORVANE_WEBVIEW2_SDK_DIR to an unpacked "
            "Microsoft.Web.WebView2 ${version} package.")
    endif()
    set(${out} ${package} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    if(NOT ORVANE_WEBVIEW2_SDK_CACHE)
        message(FATAL_ERROR "Usage: cmake -D ORVANE_WEBVIEW2_SDK_CACHE=<folder> -P ${CMAKE_CURRENT_LIST_FILE}")
    endif()
    orvane_restore_webview2_sdk(${ORVANE_WEBVIEW2_SDK_CACHE} package)
    return()
endif()

set(ORVANE_WEBVIEW2_SDK_DIR "" CACHE PATH
    "An unpacked Microsoft.Web.WebView2 package to use; empty: restore the pinned version")
set(ORVANE_WEBVIEW2_SDK_CACHE ${CMAKE_BINARY_DIR}/webview2-sdk CACHE PATH
    "Where the restore keeps the Microsoft.Web.WebView2 package")
if(ORVANE_WEBVIEW2_SDK_DIR)
    file(TO_CMAKE_PATH "${ORVANE_WEBVIEW2_SDK_DIR}" ORVANE_WEBVIEW2_SDK)
    orvane_webview2_sdk_missing(${ORVANE_WEBVIEW2_SDK} missing)
    if(missing)
        string(JOIN ", " missing ${missing})
        message(FATAL_ERROR "ORVANE_WEBVIEW2_SDK_DIR=${ORVANE_WEBVIEW2_SDK_DIR} is not an "
                            "unpacked Microsoft.Web.WebView2 package: it lacks ${missing}")
    endif()
else()
    file(TO_CMAKE_PATH "${ORVANE_WEBVIEW2_SDK_CACHE}" cache)
    orvane_restore_webview2_sdk(${cache} ORVANE_WEBVIEW2_SDK)
endif()
set(ORVANE_WEBVIEW2_INCLUDE ${ORVANE_WEBVIEW2_SDK}/build/native/include)
set(ORVANE_WEBVIEW2_LOADER ${ORVANE_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
set(ORVANE_WEBVIEW2_LICENSE ${ORVANE_WEBVIEW2_SDK}/LICENSE.txt)

# Where the tests and the run command find the package's files.
file(WRITE ${CMAKE_BINARY_DIR}/webview2-sdk.json
     "{\"package\": \"${ORVANE_WEBVIEW2_SDK}\", \"loader\": \"${ORVANE_WEBVIEW2_LOADER}\", "
     "\"license\": \"${ORVANE_WEBVIEW2_LICENSE}\"}\n")
