# The release's bill of materials, OrvaneBrowser-<version>.spdx.json (SPDX 2.3, JSON),
# published beside build-info.txt: the exe's components as the linker's map names them (the
# toolchain's Debian packages, winpthreads apart), Microsoft's loader (its NuGet package's
# version and SHA-512), NSIS's stub and the plug-ins the setup carries, and the release's
# files with the zip's members, each with its SHA-1 and SHA-256. scripts/verify-release
# checks those hashes against the files.
#
# The same bytes from every build of a commit: no time but SOURCE_DATE_EPOCH's, no random
# id (the namespace is the publish address, the version and the commit), the versions from
# dpkg-query and the SDK's .nuspec (none from cmake, which does not reach the package), the
# JSON written here in one fixed form.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/package-notices.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/setup/setup-functions.cmake)

# value as a JSON string, quotes included.
function(orvane_json_string value out_var)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\t" "\\t" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
    set(${out_var} "\"${value}\"" PARENT_SCOPE)
endfunction()

# An SPDX id made of name: letters, digits, "." and "-".
function(orvane_spdx_id kind name out_var)
    string(REGEX REPLACE "[^A-Za-z0-9.-]+" "-" name "${name}")
    set(${out_var} "SPDXRef-${kind}-${name}" PARENT_SCOPE)
endfunction()

# Appends one JSON object, from "key" "value" pairs, to the list list_var. A value that
# starts with "[" or "{" or is true/false is written as it is; any other as a string. The
# pairs travel as a list: no value may hold a semicolon (the licence's text goes apart).
macro(_orvane_sbom_object list_var)
    set(_fields "")
    set(_pairs ${ARGN})
    while(_pairs)
        list(POP_FRONT _pairs _key _value)
        if(_value MATCHES "^[[{]" OR _value MATCHES "^(true|false)$")
            set(_json "${_value}")
        else()
            orvane_json_string("${_value}" _json)
        endif()
        list(APPEND _fields "\"${_key}\": ${_json}")
    endwhile()
    list(JOIN _fields ",\n      " _fields)
    list(APPEND ${list_var} "    {\n      ${_fields}\n    }")
endmacro()

function(_orvane_checksums file out_var)
    set(sums "")
    foreach(algorithm SHA1 SHA256)
        file(${algorithm} "${file}" hash)
        list(APPEND sums "{\"algorithm\": \"${algorithm}\", \"checksumValue\": \"${hash}\"}")
    endforeach()
    list(JOIN sums ", " sums)
    set(${out_var} "[${sums}]" PARENT_SCOPE)
endfunction()

function(_orvane_purl_version version out_var)
    string(REPLACE "%" "%25" version "${version}")
    string(REPLACE "+" "%2B" version "${version}")
    string(REPLACE ":" "%3A" version "${version}")
    set(${out_var} "${version}" PARENT_SCOPE)
endfunction()

# The stub and the plug-ins makensis puts into the setup, from its script as makensis
# preprocessed it: its Target and SetCompressor, and each plug-in of that target that a line
# calls (Name::Function). Sets out_var to "stub" or "plug-in", each followed by its path.
function(orvane_setup_carries script out_var)
    orvane_nsis_dir(nsisdir)
    file(STRINGS "${script}" lines)
    set(target "")
    set(stub zlib)
    set(calls "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*Target[ \t]+([A-Za-z0-9-]+)")
            set(target "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^[ \t]*SetCompressor[ \t]+((/[A-Z]+[ \t]+)*)([a-z0-9]+)")
            set(stub "${CMAKE_MATCH_3}")
            if(CMAKE_MATCH_1 MATCHES "/SOLID")
                string(APPEND stub "_solid")
            endif()
        elseif(line MATCHES "^[ \t]*([A-Za-z0-9_]+)::")
            string(TOLOWER "${CMAKE_MATCH_1}" call)
            list(APPEND calls "${call}")
        endif()
    endforeach()
    if(target STREQUAL "")
        message(FATAL_ERROR "${script} names no Target: not the setup's script.")
    endif()
    set(carried stub "${nsisdir}/Stubs/${stub}-${target}")
    file(GLOB plugins "${nsisdir}/Plugins/${target}/*.dll")
    list(SORT plugins)
    foreach(plugin IN LISTS plugins)
        get_filename_component(name "${plugin}" NAME_WE)
        string(TOLOWER "${name}" name)
        if(name IN_LIST calls)
            list(APPEND carried plug-in "${plugin}")
        endif()
    endforeach()
    set(${out_var} "${carried}" PARENT_SCOPE)
endfunction()

# Writes the SBOM of the release folder out_dir into it: its files at its top (the exe, the
# zip, the setup), the zip's members from member_dir (the folder it was made from), the
# setup's parts from its script as makensis preprocessed it (none without a setup).
function(orvane_write_sbom out_dir member_dir setup_script)
    set(version "${CPACK_ORVANE_VERSION}")
    file(STRINGS "${out_dir}/build-info.txt" commit REGEX "^commit: ")
    string(REPLACE "commit: " "" commit "${commit}")
    string(REGEX REPLACE "/+$" "" base "${CPACK_ORVANE_PUBLISH_URL}")
    # string(TIMESTAMP) takes its time from SOURCE_DATE_EPOCH, the package's.
    string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)
    set(supplier "Organization: ${CPACK_ORVANE_PUBLISHER}")
    set(packages "")
    set(files "")
    set(relations "")
    set(product SPDXRef-Package-OrvaneBrowser)
    list(APPEND relations "SPDXRef-DOCUMENT DESCRIBES ${product}")
    _orvane_sbom_object(packages SPDXID ${product} name OrvaneBrowser versionInfo "${version}"
        supplier "${supplier}" downloadLocation "${base}/releases/tag/v${version}"
        filesAnalyzed false licenseConcluded NOASSERTION licenseDeclared NOASSERTION
        copyrightText "${CPACK_ORVANE_COPYRIGHT}" primaryPackagePurpose APPLICATION)

    # The release's files, then the zip's members.
    file(GLOB top LIST_DIRECTORIES false RELATIVE "${out_dir}" "${out_dir}/*.exe" "${out_dir}/*.zip")
    list(SORT top)
    file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE "${member_dir}/.." "${member_dir}/*")
    list(SORT members)
    get_filename_component(zip_root "${member_dir}" NAME)
    foreach(name IN LISTS top members)
        if(name IN_LIST top)
            set(path "${out_dir}/${name}")
        else()
            set(path "${member_dir}/../${name}")
        endif()
        orvane_spdx_id(File "${name}" id)
        _orvane_checksums("${path}" sums)
        _orvane_sbom_object(files SPDXID ${id} fileName "./${name}" checksums "${sums}")
        if(name IN_LIST top)
            list(APPEND relations "${id} PACKAGE_OF ${product}")
        else()
            orvane_spdx_id(File "${zip_root}.zip" zip_id)
            list(APPEND relations "${zip_id} CONTAINS ${id}")
        endif()
    endforeach()

    # What the exe links.
    orvane_linked_packages("${CPACK_ORVANE_LINK_MAP}" "${CPACK_ORVANE_OWN_TREES}" linked)
    orvane_spdx_id(File "OrvaneBrowser.exe" exe_id)
    foreach(package IN LISTS linked)
        orvane_package_version("${package}" package_version)
        execute_process(COMMAND dpkg-query -W -f=\${Architecture} "${package}"
                        OUTPUT_VARIABLE arch ERROR_QUIET)
        _orvane_purl_version("${package_version}" purl_version)
        set(names "${linked_${package}}")
        # winpthreads is its own component within mingw-w64, under a licence of its own.
        set(threads "${names}")
        list(FILTER threads INCLUDE REGEX "^lib(win)?pthread[.]a$")
        list(FILTER names EXCLUDE REGEX "^lib(win)?pthread[.]a$")
        foreach(part IN ITEMS package threads)
            if(part STREQUAL "package")
                set(name "${package}")
                set(part_names "${names}")
            else()
                set(name "winpthreads")
                set(part_names "${threads}")
            endif()
            if(part_names STREQUAL "")
                continue()
            endif()
            list(JOIN part_names ", " part_names)
            orvane_spdx_id(Package "${name}" id)
            _orvane_sbom_object(packages SPDXID ${id} name "${name}"
                versionInfo "${package_version}" supplier "Organization: Debian"
                downloadLocation NOASSERTION filesAnalyzed false
                licenseConcluded NOASSERTION licenseDeclared NOASSERTION
                sourceInfo "Debian package ${package} ${package_version}"
                comment "Linked into OrvaneBrowser.exe from: ${part_names}"
                externalRefs "[{\"referenceCategory\": \"PACKAGE-MANAGER\", \"referenceType\": \"purl\", \"referenceLocator\": \"pkg:deb/debian/${package}@${purl_version}?arch=${arch}\"}]")
            list(APPEND relations "${exe_id} STATIC_LINK ${id}")
        endforeach()
    endforeach()

    # Microsoft's loader: the NuGet package, by its .nupkg's SHA-512 where the restore kept
    # it (the configure checked it against the pin), else by the pin.
    set(sdk "${CPACK_ORVANE_WEBVIEW2_SDK}")
    orvane_sdk_version("${sdk}" sdk_id_version)
    list(GET sdk_id_version 0 sdk_id)
    list(GET sdk_id_version 1 sdk_version)
    file(GLOB nupkg "${sdk}/*.nupkg")
    if(nupkg)
        list(GET nupkg 0 nupkg)
        file(SHA512 "${nupkg}" sdk_sha512)
    else()
        file(READ "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/webview2_sdk/WebView2Sdk.csproj"
             project)
        string(REGEX MATCH "<WebView2SdkSha512>([0-9a-f]+)</WebView2SdkSha512>" ignored
               "${project}")
        set(sdk_sha512 "${CMAKE_MATCH_1}")
    endif()
    orvane_spdx_id(Package "${sdk_id}" sdk_spdx)
    _orvane_sbom_object(packages SPDXID ${sdk_spdx} name "${sdk_id}" versionInfo "${sdk_version}"
        supplier "Organization: Microsoft Corporation"
        downloadLocation "https://www.nuget.org/api/v2/package/${sdk_id}/${sdk_version}"
        filesAnalyzed false licenseConcluded NOASSERTION licenseDeclared "LicenseRef-WebView2-SDK"
        checksums "[{\"algorithm\": \"SHA512\", \"checksumValue\": \"${sdk_sha512}\"}]"
        externalRefs "[{\"referenceCategory\": \"PACKAGE-MANAGER\", \"referenceType\": \"purl\", \"referenceLocator\": \"pkg:nuget/${sdk_id}@${sdk_version}\"}]")
    orvane_spdx_id(File "${zip_root}/WebView2Loader.dll" loader_id)
    list(APPEND relations "${loader_id} EXPANDED_FROM_ARCHIVE ${sdk_spdx}")
    file(READ "${sdk}/LICENSE.txt" sdk_license)
    set(licences "    {\n      \"licenseId\": \"LicenseRef-WebView2-SDK\",\n      \"name\": \"${sdk_id} licence\",\n")
    orvane_json_string("${sdk_license}" sdk_license)
    string(APPEND licences "      \"extractedText\": ${sdk_license}\n    }")

    # NSIS's parts of the setup.
    if(EXISTS "${setup_script}")
        get_filename_component(makensis "${CPACK_ORVANE_MAKENSIS}" REALPATH)
        orvane_owner_package("${makensis}" nsis)
        orvane_package_version("${nsis}" nsis_version)
        _orvane_purl_version("${nsis_version}" purl_version)
        orvane_setup_carries("${setup_script}" carried)
        file(GLOB setup_name RELATIVE "${out_dir}" "${out_dir}/*-setup.exe")
        orvane_spdx_id(File "${setup_name}" setup_id)
        while(carried)
            list(POP_FRONT carried kind path)
            get_filename_component(name "${path}" NAME)
            file(SHA256 "${path}" hash)
            orvane_spdx_id(Package "NSIS-${kind}-${name}" id)
            _orvane_sbom_object(packages SPDXID ${id} name "NSIS ${kind} ${name}"
                versionInfo "${nsis_version}" supplier "Organization: Debian"
                downloadLocation NOASSERTION filesAnalyzed false
                licenseConcluded NOASSERTION licenseDeclared NOASSERTION
                sourceInfo "Debian package ${nsis} ${nsis_version}: ${path}"
                comment "In the setup. The checksum is of NSIS's file, which a signed setup carries signed"
                checksums "[{\"algorithm\": \"SHA256\", \"checksumValue\": \"${hash}\"}]"
                externalRefs "[{\"referenceCategory\": \"PACKAGE-MANAGER\", \"referenceType\": \"purl\", \"referenceLocator\": \"pkg:deb/debian/${nsis}@${purl_version}\"}]")
            list(APPEND relations "${setup_id} CONTAINS ${id}")
        endwhile()
    endif()

    set(relationships "")
    foreach(relation IN LISTS relations)
        string(REPLACE " " ";" relation "${relation}")
        list(GET relation 0 from)
        list(GET relation 1 type)
        list(GET relation 2 to)
        _orvane_sbom_object(relationships spdxElementId ${from} relationshipType ${type}
                            relatedSpdxElement ${to})
    endforeach()
    foreach(list IN ITEMS packages files relationships)
        list(JOIN ${list} ",\n" ${list})
    endforeach()
    orvane_json_string("${supplier}" creator)
    orvane_json_string("${base}/spdx/OrvaneBrowser-${version}-${commit}" namespace)
    file(WRITE "${out_dir}/OrvaneBrowser-${version}.spdx.json"
         "{\n  \"spdxVersion\": \"SPDX-2.3\",\n  \"dataLicense\": \"CC0-1.0\",\n"
         "  \"SPDXID\": \"SPDXRef-DOCUMENT\",\n  \"name\": \"OrvaneBrowser-${version}\",\n"
         "  \"documentNamespace\": ${namespace},\n"
         "  \"creationInfo\": {\"created\": \"${created}\", \"creators\": [${creator}]},\n"
         "  \"packages\": [\n${packages}\n  ],\n  \"files\": [\n${files}\n  ],\n"
         "  \"hasExtractedLicensingInfos\": [\n${licences}\n  ],\n"
         "  \"relationships\": [\n${relationships}\n  ]\n}\n")
endfunction()
