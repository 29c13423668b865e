# The Windows Package Manager's multi-file manifest of a setup, schema 1.12.0: the version,
# installer and defaultLocale files of winget/*.yaml.in, in one folder, named as the
# community repository names them. Included by make-setup.cmake and sign-package.cmake, where
# the CPACK_ORVANE_* values of cmake/setup.cmake are set and SOURCE_DATE_EPOCH is the
# package's time, the commit's.
#
# installer.yaml.in says what the setup does, and tests/setup/test_winget.py checks it:
# - No InstallerSwitches: winget's own for nullsoft are the setup's, /S silent (with progress
#   too) and /D=<INSTALLPATH>, which it appends last, as NSIS wants /D=, and leaves off on an
#   upgrade, which the setup makes in the installed copy's folder anyway.
# - Exit code 1 is NSIS's own for a cancel. 3 is every refusal of the setup before it touches
#   anything (docs/installing.md's table lists six); no single response of winget's is true
#   of them all, so 3 is "custom", with the table as its address.
# - ProductCode and AppsAndFeaturesEntries are the setup's entry in "Installed apps": its key's
#   name. Its DisplayName, Publisher and DisplayVersion are the package's own PackageName,
#   Publisher and PackageVersion, which winget takes where an entry names none; winget finds
#   an install made without it.
# - License: the copyright reserves every right, and the project grants no licence.

# The community repository's validation accepts the ManifestVersion its merged manifests
# carry, which lags the newest schema that winget itself reads; each file starts with the
# schema line its manifests start with.
set(ORVANE_WINGET_SCHEMA 1.12.0)
set(ORVANE_WINGET_LOCALE en-US)
# The setup's APP: the name of its entry's key under ...\CurrentVersion\Uninstall, and the
# entry's DisplayName.
set(ORVANE_WINGET_APP OrvaneBrowser)
# The time package-times.cmake gives a tree without history: no release's date.
set(ORVANE_WINGET_NO_DATE 315532800)

# Writes the manifest describing setup into out_dir, which holds nothing else; without a
# setup, only removes what an earlier package left there.
function(orvane_winget_manifest setup out_dir)
    file(REMOVE_RECURSE "${out_dir}")
    if(NOT EXISTS "${setup}")
        return()
    endif()
    string(REGEX REPLACE "/+$" "" base "${CPACK_ORVANE_PUBLISH_URL}")
    if(NOT base MATCHES "^https://[^/ ]+[^ ]*$")
        message(FATAL_ERROR "ORVANE_PUBLISH_URL must be an https:// address without spaces, "
                            "not \"${CPACK_ORVANE_PUBLISH_URL}\".")
    endif()
    set(version "${CPACK_ORVANE_VERSION}")
    string(REGEX REPLACE "[^A-Za-z0-9]" "" publisher_id "${CPACK_ORVANE_PUBLISHER}")
    set(id "${publisher_id}.${ORVANE_WINGET_APP}")
    get_filename_component(setup_name "${setup}" NAME)
    file(SHA256 "${setup}" sha256)
    string(TOUPPER "${sha256}" sha256)
    _orvane_winget_texts(short_description description)

    set(values
        schema "${ORVANE_WINGET_SCHEMA}" locale "${ORVANE_WINGET_LOCALE}"
        app "${ORVANE_WINGET_APP}" id "${id}" version "${version}" sha256 "${sha256}"
        publisher "${CPACK_ORVANE_PUBLISHER}" copyright "${CPACK_ORVANE_COPYRIGHT}"
        package_url "${base}"
        installer_url "${base}/releases/download/v${version}/${setup_name}"
        release_notes_url "${base}/releases/tag/v${version}"
        exit_codes_url
            "${base}/blob/v${version}/docs/installing.md#silent-installs-and-exit-codes")
    while(NOT values STREQUAL "")
        list(POP_FRONT values name value)
        orvane_yaml_scalar("${value}" ${name})
    endwhile()
    # Semicolons would split a list: the texts are quoted one by one.
    orvane_yaml_scalar("${short_description}" short_description)
    orvane_yaml_scalar("${description}" description)
    set(release_date "")
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    if(epoch MATCHES "^[0-9]+$" AND NOT epoch EQUAL ORVANE_WINGET_NO_DATE)
        # string(TIMESTAMP) takes its time from SOURCE_DATE_EPOCH.
        string(TIMESTAMP date "%Y-%m-%d" UTC)
        orvane_yaml_scalar("${date}" date)
        set(release_date "ReleaseDate: ${date}\n")
    endif()

    set(templates "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/winget")
    foreach(type_file IN ITEMS "version:${id}.yaml" "installer:${id}.installer.yaml"
                               "defaultLocale:${id}.locale.${ORVANE_WINGET_LOCALE}.yaml")
        string(REPLACE ":" ";" type_file "${type_file}")
        list(GET type_file 0 type)
        list(GET type_file 1 name)
        file(READ "${templates}/${type}.yaml.in" text)
        string(CONFIGURE "${text}" text @ONLY)
        file(WRITE "${out_dir}/${name}" "${text}")
    endforeach()
endfunction()

# The package note's first paragraph, as the long description, and its first sentence.
function(_orvane_winget_texts short_var long_var)
    file(STRINGS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../windows-package-readme.txt.in" lines
         ENCODING UTF-8)
    set(paragraph "")
    set(started FALSE)
    foreach(line IN LISTS lines)
        if(line MATCHES "^=+$")
            set(started TRUE)
        elseif(started AND line STREQUAL "" AND NOT paragraph STREQUAL "")
            break()
        elseif(started AND NOT line STREQUAL "")
            string(APPEND paragraph " ${line}")
        endif()
    endforeach()
    string(STRIP "${paragraph}" paragraph)
    if(paragraph MATCHES "@" OR NOT paragraph MATCHES "^([^.]+[.])( |$)")
        message(FATAL_ERROR "The package note has no first paragraph for the manifest: "
                            "\"${paragraph}\"")
    endif()
    set(${short_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    set(${long_var} "${paragraph}" PARENT_SCOPE)
endfunction()

# value as a YAML scalar that reads back as that string: plain where every YAML reader takes
# it for a string, else single-quoted. A number, a date, a hash of digits only, yes/no/on/off,
# or text with ": ", a "#" or a quote would read as something else, or be cut short.
function(orvane_yaml_scalar value out_var)
    string(TOLOWER "${value}" lower)
    if(value MATCHES "^[A-Za-z0-9<][-A-Za-z0-9 ._/:=<>()+,%]*$"
       AND NOT value MATCHES "(: |[ :]$)"
       AND NOT lower MATCHES "^(y|n|yes|no|true|false|on|off|null)$"
       AND (NOT value MATCHES "^[-+0-9._:eE]+$" OR value MATCHES "^[0-9]+([.][0-9]+)([.][0-9]+)+$")
       AND NOT value MATCHES "^[0-9]+-[0-9]")
        set(${out_var} "${value}" PARENT_SCOPE)
    else()
        string(REPLACE "'" "''" value "${value}")
        set(${out_var} "'${value}'" PARENT_SCOPE)
    endif()
endfunction()
