# THIRD-PARTY-NOTICES.txt, the licences and copyright notices of what the package carries
# that is not the project's own: the toolchain's libraries linked into the exe, as the
# linker's map of it names them; Microsoft's loader, from the SDK; and, where the setup is
# made, NSIS's installer stub and plug-ins. Run by CPack once the package is staged
# (CPACK_PRE_BUILD_SCRIPTS), it writes the file among the staged files, before their times
# are set and anything is written from them.
# A toolchain library's notices are its Debian package's copyright file: Debian's policy has
# every package ship one, with every licence of what it holds. An archive that no package
# owns stops the build, since nothing then says under which terms it may be passed on.
# Included, it only defines its functions (package-sbom.cmake lists the same components).
cmake_minimum_required(VERSION 3.25)

# The archives and objects the link took members from, outside the folders in own (the
# project's source and build trees), as real paths, sorted.
function(orvane_linked_files map own out_var)
    file(STRINGS "${map}" lines)
    set(found "")
    set(in_members FALSE)
    foreach(line IN LISTS lines)
        if(line MATCHES "^Archive member included")
            set(in_members TRUE)
        elseif(line MATCHES "^(Discarded input sections|Memory Configuration)")
            set(in_members FALSE)
        endif()
        set(path "")
        if(in_members AND line MATCHES "^(/[^()]+[.]a)[(]")
            set(path "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^LOAD (/.+[.]o)$")
            set(path "${CMAKE_MATCH_1}")
        endif()
        if(path STREQUAL "")
            continue()
        endif()
        get_filename_component(path "${path}" REALPATH)
        set(ours FALSE)
        foreach(folder IN LISTS own)
            cmake_path(IS_PREFIX folder "${path}" NORMALIZE inside)
            if(inside)
                set(ours TRUE)
            endif()
        endforeach()
        if(NOT ours)
            list(APPEND found "${path}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES found)
    list(SORT found)
    set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# The Debian package that owns path, or "" when none does or there is no dpkg-query.
function(orvane_owner_package path out_var)
    set(owner "")
    find_program(ORVANE_DPKG_QUERY dpkg-query)
    if(ORVANE_DPKG_QUERY)
        execute_process(COMMAND "${ORVANE_DPKG_QUERY}" -S "${path}" RESULT_VARIABLE result
                        OUTPUT_VARIABLE said ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(result EQUAL 0 AND said MATCHES "^([a-z0-9][a-z0-9+.-]+)(:[a-z0-9]+)?[,:]")
            set(owner "${CMAKE_MATCH_1}")
        endif()
    endif()
    set(${out_var} "${owner}" PARENT_SCOPE)
endfunction()

function(orvane_package_version package out_var)
    execute_process(COMMAND dpkg-query -W -f=\${Version} "${package}" RESULT_VARIABLE result
                    OUTPUT_VARIABLE version ERROR_QUIET)
    if(NOT result EQUAL 0 OR version STREQUAL "")
        message(FATAL_ERROR "dpkg-query knows no version of ${package}.")
    endif()
    set(${out_var} "${version}" PARENT_SCOPE)
endfunction()

# The linked components: sets out_var to the owning packages, sorted, and
# <out_var>_<package> to the names of its files that were linked. Stops at a file no
# package owns.
function(orvane_linked_packages map own out_var)
    set(files "")
    if(NOT map STREQUAL "")
        orvane_linked_files("${map}" "${own}" files)
    endif()
    set(packages "")
    set(unowned "")
    foreach(file IN LISTS files)
        orvane_owner_package("${file}" package)
        if(package STREQUAL "")
            string(APPEND unowned "\n  ${file}")
            continue()
        endif()
        get_filename_component(name "${file}" NAME)
        list(APPEND packages "${package}")
        list(APPEND names_${package} "${name}")
    endforeach()
    find_program(ORVANE_DPKG_QUERY dpkg-query)
    if(unowned AND NOT ORVANE_DPKG_QUERY)
        # A toolchain of another system (MSYS2's): its notices are where it keeps them.
        message(WARNING "No dpkg-query: the notices of these linked files are not in "
                        "THIRD-PARTY-NOTICES.txt:${unowned}")
    elseif(unowned)
        message(FATAL_ERROR "The exe links files that no Debian package owns, so no notice "
                            "says under which terms they may be passed on:${unowned}")
    endif()
    list(REMOVE_DUPLICATES packages)
    list(SORT packages)
    foreach(package IN LISTS packages)
        set(${out_var}_${package} "${names_${package}}" PARENT_SCOPE)
    endforeach()
    set(${out_var} "${packages}" PARENT_SCOPE)
endfunction()

# The SDK's version, from the .nuspec the restore or the unpacked package holds.
function(orvane_sdk_version sdk out_var)
    file(GLOB nuspec "${sdk}/*.nuspec")
    if(NOT nuspec)
        message(FATAL_ERROR "${sdk} holds no .nuspec: not the unpacked WebView2 SDK")
    endif()
    list(GET nuspec 0 nuspec)
    file(READ "${nuspec}" manifest)
    if(NOT manifest MATCHES "<id>([^<]+)</id>.*<version>([^<]+)</version>")
        message(FATAL_ERROR "${nuspec} names no <id> and <version>")
    endif()
    set(${out_var} "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

# Appends a component's heading, where it is in the package, and its notices to text_var;
# a text already given once is named instead of repeated (GCC's packages share theirs).
macro(_orvane_notice heading where files)
    string(REPEAT "-" 78 rule)
    string(APPEND text "\n${rule}\n${heading}\n${where}\n${rule}\n")
    set(_same "")
    foreach(_file ${files})
        file(READ "${_file}" _notice)
        string(SHA256 _key "${_notice}")
        if(DEFINED _given_${_key})
            set(_same "${_given_${_key}}")
        else()
            set(_given_${_key} "${heading}")
            string(APPEND text "\n${_notice}")
        endif()
    endforeach()
    if(_same)
        string(APPEND text "\nIts notices are those of ${_same}, above.\n")
    endif()
endmacro()

function(orvane_write_notices map own sdk makensis version out)
    set(text "Third-party notices for OrvaneBrowser ${version}\n")
    string(APPEND text "\nOrvaneBrowser.exe is linked with parts of the toolchain's libraries below; the\n"
                       "package carries Microsoft's WebView2 loader, and the setup NSIS's installer\n"
                       "stub and plug-ins. Each is named with its version, the files of it in the\n"
                       "package, and its licences and copyright notices as its supplier gives them.\n")
    orvane_linked_packages("${map}" "${own}" packages)
    foreach(package IN LISTS packages)
        orvane_package_version("${package}" package_version)
        string(REPLACE ";" ", " names "${packages_${package}}")
        _orvane_notice("${package} ${package_version} (Debian package)"
                       "Linked into OrvaneBrowser.exe from: ${names}"
                       "/usr/share/doc/${package}/copyright")
    endforeach()
    orvane_sdk_version("${sdk}" sdk_id_version)
    list(GET sdk_id_version 0 sdk_id)
    list(GET sdk_id_version 1 sdk_version)
    set(sdk_notices "${sdk}/LICENSE.txt")
    if(EXISTS "${sdk}/NOTICE.txt")
        list(APPEND sdk_notices "${sdk}/NOTICE.txt")
    endif()
    _orvane_notice("${sdk_id} ${sdk_version} (NuGet package)"
                   "In the package as WebView2Loader.dll, unchanged" "${sdk_notices}")
    if(makensis)
        get_filename_component(makensis "${makensis}" REALPATH)
        orvane_owner_package("${makensis}" nsis)
        if(nsis STREQUAL "")
            message(FATAL_ERROR "No Debian package owns ${makensis}: its installer stub's and "
                                "plug-ins' notices are not known.")
        endif()
        orvane_package_version("${nsis}" nsis_version)
        _orvane_notice("${nsis} ${nsis_version} (Debian package)"
                       "In OrvaneBrowser-${version}-setup.exe: NSIS's installer stub and plug-ins"
                       "/usr/share/doc/${nsis}/copyright")
    endif()
    file(WRITE "${out}" "${text}")
endfunction()

if(CPACK_TEMPORARY_DIRECTORY)
    orvane_write_notices("${CPACK_ORVANE_LINK_MAP}" "${CPACK_ORVANE_OWN_TREES}"
                         "${CPACK_ORVANE_WEBVIEW2_SDK}" "${CPACK_ORVANE_MAKENSIS}"
                         "${CPACK_PACKAGE_VERSION}"
                         "${CPACK_TEMPORARY_DIRECTORY}/THIRD-PARTY-NOTICES.txt")
endif()
