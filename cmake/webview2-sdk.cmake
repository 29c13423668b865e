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

# The pins of tools/webview2_sdk/WebView2Sdk.csproj: sets <prefix>_VERSION, <prefix>_SHA512
# (the .nupkg's), <prefix>_LOADER_SHA256, <prefix>_LICENSE_SHA256 and <prefix>_HEADER_SHA256
# in the caller's scope.
function(orvane_webview2_sdk_pins prefix)
    file(READ ${ORVANE_WEBVIEW2_SDK_PROJECT} project)
    foreach(pin Version:VERSION Sha512:SHA512 LoaderSha256:LOADER_SHA256
                LicenseSha256:LICENSE_SHA256 HeaderSha256:HEADER_SHA256)
        string(REPLACE ":" ";" pin ${pin})
        list(GET pin 0 element)
        list(GET pin 1 suffix)
        if(NOT project MATCHES "<WebView2Sdk${element}>([^<]+)</WebView2Sdk${element}>")
            message(FATAL_ERROR "No <WebView2Sdk${element}> in ${ORVANE_WEBVIEW2_SDK_PROJECT}")
        endif()
        set(${prefix}_${suffix} ${CMAKE_MATCH_1} PARENT_SCOPE)
    endforeach()
endfunction()

function(orvane_webview2_sdk_pinned_version out)
    orvane_webview2_sdk_pins(pinned)
    set(${out} ${pinned_VERSION} PARENT_SCOPE)
endfunction()

# Stops unless the package in dir is the pinned one: its version (from its .nuspec), the
# SHA-256 of each file we ship from it and of the header the ABI check reads, and the SHA-512
# of its .nupkg where that is there (a restore keeps it; an unpacked .nupkg does not hold
# itself).
function(orvane_check_webview2_sdk dir)
    orvane_webview2_sdk_pins(pinned)
    set(pins "the pins are in ${ORVANE_WEBVIEW2_SDK_PROJECT}")
    file(GLOB nuspec LIST_DIRECTORIES false ${dir}/*.nuspec)
    if(NOT nuspec)
        message(FATAL_ERROR "${dir} is not an unpacked Microsoft.Web.WebView2 package: it has no .nuspec")
    endif()
    list(GET nuspec 0 nuspec)
    file(READ ${nuspec} manifest)
    if(NOT manifest MATCHES "<version>([^<]+)</version>")
        message(FATAL_ERROR "${nuspec} names no <version>")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL pinned_VERSION)
        message(FATAL_ERROR "${dir} is Microsoft.Web.WebView2 ${CMAKE_MATCH_1}, not the pinned "
                            "${pinned_VERSION} (${pins})")
    endif()
    foreach(check "build/native/x64/WebView2Loader.dll:SHA256:LOADER_SHA256"
                  "LICENSE.txt:SHA256:LICENSE_SHA256"
                  "build/native/include/WebView2.h:SHA256:HEADER_SHA256"
                  "microsoft.web.webview2.${pinned_VERSION}.nupkg:SHA512:SHA512")
        string(REPLACE ":" ";" check ${check})
        list(GET check 0 file)
        list(GET check 1 algorithm)
        list(GET check 2 pin)
        if(NOT EXISTS ${dir}/${file} AND file MATCHES "[.]nupkg$")
            continue()
        endif()
        file(${algorithm} ${dir}/${file} actual)
        if(NOT actual STREQUAL pinned_${pin})
            message(FATAL_ERROR "${dir}/${file} is not the file we pinned:\n"
                                "  its ${algorithm}: ${actual}\n  pinned ${algorithm}: ${pinned_${pin}}\n"
                                "(${pins}; delete a restored copy to restore it again)")
        endif()
    endforeach()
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
    orvane_check_webview2_sdk(${package})
    return()
endif()

# The program and the package's loader are x64 only: no other architecture's exe gets it.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([=[
#if !(defined(__x86_64__) || defined(_M_X64)) || defined(_M_ARM64EC)
#error not x64
#endif
int main() { return 0; }
]=] ORVANE_TARGET_IS_X64)
if(NOT ORVANE_TARGET_IS_X64)
    message(FATAL_ERROR "OrvaneBrowser is built for 64-bit x86 Windows (x64) only, and this tree's "
                        "compiler (${CMAKE_CXX_COMPILER}) targets another architecture. Configure "
                        "it for x64, e.g. with cmake/mingw-w64-x86_64.cmake or Visual Studio's -A x64.")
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
orvane_check_webview2_sdk(${ORVANE_WEBVIEW2_SDK})
# A new pin in the restore project configures the tree again, and so restores.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${ORVANE_WEBVIEW2_SDK_PROJECT})
set(ORVANE_WEBVIEW2_INCLUDE ${ORVANE_WEBVIEW2_SDK}/build/native/include)
set(ORVANE_WEBVIEW2_LOADER ${ORVANE_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
set(ORVANE_WEBVIEW2_LICENSE ${ORVANE_WEBVIEW2_SDK}/LICENSE.txt)

# Where the tests and the run command find the package's files.
file(WRITE ${CMAKE_BINARY_DIR}/webview2-sdk.json
     "{\"package\": \"${ORVANE_WEBVIEW2_SDK}\", \"loader\": \"${ORVANE_WEBVIEW2_LOADER}\", "
     "\"license\": \"${ORVANE_WEBVIEW2_LICENSE}\"}\n")
