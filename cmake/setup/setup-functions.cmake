# Helpers of make-setup.cmake, sign-package.cmake and sign-file.cmake; they run in CPack's or
# a script's context, where the CPACK_ORVANE_* values of cmake/setup.cmake are set.

# makensis as every build runs it, whoever builds: no nsisconf.nsh (the builder's
# ~/.nsisconf.nsh, $NSISCONFDIR's, /etc's), no NSISDIR moving its headers, stubs and plugins,
# and a fixed locale (a Turkish one breaks MUI2.nsh's !defines, whose upper-case I is not
# the lower-case i's there).
set(ORVANE_MAKENSIS_ENV "${CMAKE_COMMAND}" -E env --unset=NSISDIR --unset=NSISCONFDIR
    --unset=LANGUAGE --unset=LC_CTYPE LC_ALL=C.UTF-8 LANG=C.UTF-8)

# Sets out_var to makensis's NSISDIR, where its stubs and plug-ins are.
function(orvane_nsis_dir out_var)
    execute_process(COMMAND ${ORVANE_MAKENSIS_ENV} "${CPACK_ORVANE_MAKENSIS}" -NOCONFIG -HDRINFO
                    OUTPUT_VARIABLE info ERROR_QUIET)
    if(NOT info MATCHES "NSISDIR=([^,\n ]+)")
        message(FATAL_ERROR "makensis -HDRINFO did not give NSISDIR.")
    endif()
    set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# Writes what the setup knows of the staged folder at build time, a line per file, with the
# list and size the entry keeps of them, and runs makensis on ORVANE_SETUP_SCRIPT, the setup's
# script unless set: files.nsh, the File lines; items.nsh, the macros EACH_STAGED_FILE (each
# file, in the order written) and EACH_STAGED_FOLDER (each folder they make, deepest first),
# which insert a given macro with each path.
function(orvane_make_setup stage work setup finalize)
    if(NOT ORVANE_SETUP_SCRIPT)
        set(ORVANE_SETUP_SCRIPT "${CPACK_ORVANE_SETUP_DIR}/OrvaneBrowser.nsi")
    endif()
    file(REMOVE_RECURSE "${work}")
    file(MAKE_DIRECTORY "${work}")
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
    list(SORT files)
    set(install "")
    set(each_file "")
    set(uninstall "")
    set(dirs "")
    set(bytes 0)
    string(LENGTH "Uninstall.exe" longest)
    foreach(f IN LISTS files)
        string(LENGTH "${f}" length)
        if(length GREATER longest)
            set(longest ${length})
        endif()
        file(SIZE "${stage}/${f}" size)
        math(EXPR bytes "${bytes} + ${size}")
        get_filename_component(dir "${f}" DIRECTORY)
        string(REPLACE "/" "\\" wdir "${dir}")
        string(REPLACE "/" "\\" wf "${f}")
        if(dir STREQUAL "")
            string(APPEND install "SetOutPath \"$INSTDIR\"\nFile \"${wf}\"\n")
        else()
            string(APPEND install "SetOutPath \"$INSTDIR\\${wdir}\"\nFile \"${wf}\"\n")
        endif()
        string(APPEND each_file "!insertmacro \${what} \"${wf}\"\n")
        string(APPEND uninstall "Delete \"$INSTDIR\\${wf}\"\n")
        while(NOT dir STREQUAL "")
            list(APPEND dirs "${dir}")
            get_filename_component(dir "${dir}" DIRECTORY)
        endwhile()
    endforeach()
    # What "Installed apps" shows: the program's files, not what else lies in the chosen folder.
    math(EXPR kib "(${bytes} + 1023) / 1024")
    string(REPLACE "/" "\\" staged "${files}")
    string(REPLACE ";" "|" staged "${staged}")
    orvane_check_setup_list("${staged}")
    list(REMOVE_DUPLICATES dirs)
    list(SORT dirs ORDER DESCENDING)
    set(each_folder "")
    foreach(d IN LISTS dirs)
        string(REPLACE "/" "\\" wd "${d}")
        string(APPEND each_folder "!insertmacro \${what} \"${wd}\"\n")
        string(APPEND uninstall "RMDir \"$INSTDIR\\${wd}\"\n")
    endforeach()
    string(APPEND install "SetOutPath \"$INSTDIR\"\n")
    file(WRITE "${work}/files.nsh" "${install}")
    # The Delete lines of the setups that kept no list, for tests/setup/fixtures/first-release.nsi.
    file(WRITE "${work}/unfiles.nsh" "${uninstall}")
    file(WRITE "${work}/items.nsh" "!macro EACH_STAGED_FILE what\n${each_file}!macroend\n"
                                   "!macro EACH_STAGED_FOLDER what\n${each_folder}!macroend\n")
    # Texts go through a UTF-8 file: a command line has no agreed encoding.
    file(WRITE "${work}/texts.nsh" "!define PUBLISHER \"${CPACK_ORVANE_PUBLISHER}\"\n"
                                   "!define COPYRIGHT \"${CPACK_ORVANE_COPYRIGHT}\"\n")
    set(defines -DVERSION=${CPACK_ORVANE_VERSION} "-DTEXTS=${work}/texts.nsh"
        "-DOUTFILE=${setup}" "-DFILES=${work}/files.nsh" "-DITEMS_NSH=${work}/items.nsh"
        "-DUNFILES=${work}/unfiles.nsh" "-DICON=${CPACK_ORVANE_ICON}"
        "-DSTAGED_FILES=${staged}" -DESTIMATED_SIZE=${kib} -DLONGEST_ITEM=${longest})
    # The preprocessed script below is read, never compiled: it needs no uninstaller signed.
    set(preprocess_defines ${defines})
    if(finalize)
        list(APPEND defines "-DUNINST_FINALIZE=${finalize}")
    endif()
    # Run from the staged folder so that the File lines name their files relative to it.
    execute_process(COMMAND ${ORVANE_MAKENSIS_ENV} "${CPACK_ORVANE_MAKENSIS}" -NOCONFIG
                            -V2 -NOCD -WX ${defines}
                            "${ORVANE_SETUP_SCRIPT}"
                    WORKING_DIRECTORY "${stage}" OUTPUT_FILE "${work}/makensis.log"
                    ERROR_FILE "${work}/makensis.log" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        file(READ "${work}/makensis.log" log)
        message(FATAL_ERROR "makensis failed (${result}):\n${log}")
    endif()
    # The script as makensis compiled it, every !include and macro in place, for the bill of
    # materials (package-sbom.cmake) to read the stub and the plug-ins from: a plug-in called
    # inside NSIS's own headers leaves no line in makensis's log at any verbosity.
    execute_process(COMMAND ${ORVANE_MAKENSIS_ENV} "${CPACK_ORVANE_MAKENSIS}" -NOCONFIG
                            -V1 -NOCD ${preprocess_defines} -PPO "${ORVANE_SETUP_SCRIPT}"
                    WORKING_DIRECTORY "${stage}" OUTPUT_FILE "${work}/preprocessed.nsi"
                    ERROR_FILE "${work}/preprocessed.log" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        file(READ "${work}/preprocessed.log" log)
        message(FATAL_ERROR "makensis -PPO failed (${result}):\n${log}")
    endif()
endfunction()

# The setup holds the file list in one string, as "|list|Uninstall.exe|" at its longest, and
# keeps it in the registry; NSIS cuts a string at NSIS_MAX_STRLEN characters, terminator
# included, which would leave files behind unseen. This makensis's limit decides.
function(orvane_check_setup_list staged)
    execute_process(COMMAND ${ORVANE_MAKENSIS_ENV} "${CPACK_ORVANE_MAKENSIS}" -NOCONFIG -HDRINFO
                    OUTPUT_VARIABLE info ERROR_QUIET RESULT_VARIABLE result)
    if(NOT info MATCHES "NSIS_MAX_STRLEN=([0-9]+)")
        message(FATAL_ERROR "makensis -HDRINFO did not give NSIS_MAX_STRLEN (${result}).")
    endif()
    set(limit ${CMAKE_MATCH_1})
    string(LENGTH "|${staged}|Uninstall.exe|" length)
    if(NOT length LESS limit)
        message(FATAL_ERROR "The setup's file list is ${length} characters long, and NSIS "
                            "strings hold ${limit} with their terminator (NSIS_MAX_STRLEN of "
                            "${CPACK_ORVANE_MAKENSIS}): the setup would not see every file. "
                            "Package fewer or shorter paths, or build with an NSIS made for "
                            "longer strings.")
    endif()
endfunction()

# Sets out_var to true when a key is given, after checking the settings, and exports them
# to the environment for sign-package.cmake and sign-file.cmake, which makensis runs for the
# uninstaller. The password stays in the environment: see orvane_sign.
function(orvane_sign_settings out_var)
    foreach(name PKCS11_MODULE KEY CERT PFX PASSWORD_FILE TIMESTAMP_URL TIMESTAMP_TIMEOUT)
        if("$ENV{ORVANE_SIGN_${name}}" STREQUAL "")
            set(ENV{ORVANE_SIGN_${name}} "${CPACK_ORVANE_SIGN_${name}}")
        endif()
    endforeach()
    if("$ENV{ORVANE_SIGN_TIMESTAMP_TIMEOUT}" STREQUAL "")
        set(ENV{ORVANE_SIGN_TIMESTAMP_TIMEOUT} 30)
    endif()
    # scripts/verify-release: a release's detached signatures, attached instead of signing.
    if(NOT "$ENV{ORVANE_SIGN_ATTACH}" STREQUAL "")
        if(NOT IS_DIRECTORY "$ENV{ORVANE_SIGN_ATTACH}" OR NOT CPACK_ORVANE_OSSLSIGNCODE)
            message(FATAL_ERROR "Cannot attach signatures: ORVANE_SIGN_ATTACH is no folder, or "
                                "osslsigncode was not found (ORVANE_OSSLSIGNCODE).")
        endif()
        set(ENV{ORVANE_OSSLSIGNCODE} "${CPACK_ORVANE_OSSLSIGNCODE}")
        set(${out_var} TRUE PARENT_SCOPE)
        return()
    endif()
    set(key "$ENV{ORVANE_SIGN_KEY}")
    set(pfx "$ENV{ORVANE_SIGN_PFX}")
    if(key STREQUAL "" AND pfx STREQUAL "")
        set(${out_var} FALSE PARENT_SCOPE)
        return()
    endif()
    set(problems "")
    if(NOT key STREQUAL "" AND NOT pfx STREQUAL "")
        string(APPEND problems "\n  ORVANE_SIGN_KEY and ORVANE_SIGN_PFX are both set: give one.")
    endif()
    if(NOT key STREQUAL "")
        foreach(name PKCS11_MODULE CERT)
            if("$ENV{ORVANE_SIGN_${name}}" STREQUAL "")
                string(APPEND problems "\n  ORVANE_SIGN_KEY needs ORVANE_SIGN_${name}.")
            endif()
        endforeach()
        orvane_key_holds_pin("${key}" pin)
        if(pin)
            string(APPEND problems "\n  ${pin}")
        endif()
    endif()
    foreach(name PFX CERT PASSWORD_FILE)
        set(file "$ENV{ORVANE_SIGN_${name}}")
        if(NOT file STREQUAL "" AND NOT EXISTS "${file}")
            string(APPEND problems "\n  ORVANE_SIGN_${name}: no such file: ${file}")
        endif()
    endforeach()
    if(DEFINED ENV{ORVANE_SIGN_PASSWORD} AND NOT "$ENV{ORVANE_SIGN_PASSWORD_FILE}" STREQUAL "")
        string(APPEND problems "\n  ORVANE_SIGN_PASSWORD and ORVANE_SIGN_PASSWORD_FILE are both "
                               "set: give one.")
    elseif(NOT DEFINED ENV{ORVANE_SIGN_PASSWORD} AND "$ENV{ORVANE_SIGN_PASSWORD_FILE}" STREQUAL "")
        string(APPEND problems "\n  Neither ORVANE_SIGN_PASSWORD nor ORVANE_SIGN_PASSWORD_FILE "
                               "is set.")
    endif()
    if(NOT "$ENV{ORVANE_SIGN_TIMESTAMP_TIMEOUT}" MATCHES "^[1-9][0-9]*$")
        string(APPEND problems "\n  ORVANE_SIGN_TIMESTAMP_TIMEOUT is not a count of seconds: "
                               "$ENV{ORVANE_SIGN_TIMESTAMP_TIMEOUT}")
    endif()
    if(NOT CPACK_ORVANE_OSSLSIGNCODE)
        string(APPEND problems "\n  osslsigncode was not found when this tree was configured "
                               "(ORVANE_OSSLSIGNCODE).")
    endif()
    if(problems)
        message(FATAL_ERROR "Cannot sign:${problems}")
    endif()
    set(ENV{ORVANE_OSSLSIGNCODE} "${CPACK_ORVANE_OSSLSIGNCODE}")
    set(${out_var} TRUE PARENT_SCOPE)
endfunction()

# Sets out_var to what is wrong with a key's URI that carries its PIN, else to "". RFC 7512
# lets a URI carry it (pin-value); it would then be on osslsigncode's command line, and in
# CMake's cache and CPack's settings when given to CMake.
function(orvane_key_holds_pin key out_var)
    set(${out_var} "" PARENT_SCOPE)
    if(key MATCHES "[?&;]pin-value=")
        set(${out_var} "ORVANE_SIGN_KEY holds a PIN (pin-value): give it in \
ORVANE_SIGN_PASSWORD or ORVANE_SIGN_PASSWORD_FILE instead." PARENT_SCOPE)
    endif()
endfunction()

# Signs in into out and writes the detached signature, signature-<name>.p7s, into the
# folder ORVANE_SIGNATURES; name is "<step>-<file>", so that the signatures sort in the
# order signing needs them (see sign-package.cmake). With ORVANE_SIGN_ATTACH, attaches the
# signature of that name from that folder instead.
function(orvane_sign in out name)
    set(signature "signature-${name}.p7s")
    if("$ENV{ORVANE_SIGN_ATTACH}" STREQUAL "")
        orvane_sign_with_key("${in}" "${out}")
    else()
        orvane_attach_signature("${in}" "${out}" "$ENV{ORVANE_SIGN_ATTACH}/${signature}")
    endif()
    execute_process(COMMAND "$ENV{ORVANE_OSSLSIGNCODE}" extract-signature
                            -in "${out}" -out "$ENV{ORVANE_SIGNATURES}/${signature}"
                    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "osslsigncode could not extract the signature of ${out}:\n${log}")
    endif()
endfunction()

# Gives out the bytes of in with the detached signature attached, as signing them gave.
# osslsigncode checks the result and fails when this machine does not trust the signer or
# the time-stamp server, and when the signature is of other bytes, writing it all the same:
# scripts/verify-release compares what comes out, which names the file that differs.
function(orvane_attach_signature in out signature)
    if(NOT EXISTS "${signature}")
        message(FATAL_ERROR "No signature ${signature} for ${in}.")
    endif()
    file(REMOVE "${out}")
    execute_process(COMMAND "$ENV{ORVANE_OSSLSIGNCODE}" attach-signature -sigin "${signature}"
                            -in "${in}" -out "${out}"
                    OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(NOT EXISTS "${out}")
        message(FATAL_ERROR "osslsigncode could not attach ${signature} to ${in}:\n${log}")
    endif()
    if(log MATCHES "MISMATCH")
        message(WARNING "${signature} is the signature of other bytes than ${in}.")
    endif()
endfunction()

# Authenticode, SHA-256, with the settings orvane_sign_settings exported, then a time stamp
# when servers are given. A password from the environment reaches osslsigncode through a
# pipe: the shell expands it, so that no command line, file or log holds it; `set +x` first,
# since a bash that is sh takes xtrace from an exported SHELLOPTS and would print it.
# /dev/stdin, since osslsigncode 2.5 takes no "-readpass -".
function(orvane_sign_with_key in out)
    if(NOT "$ENV{ORVANE_SIGN_KEY}" STREQUAL "")
        set(certs -pkcs11module "$ENV{ORVANE_SIGN_PKCS11_MODULE}" -certs "$ENV{ORVANE_SIGN_CERT}")
        set(key_option -key)
        set(key "$ENV{ORVANE_SIGN_KEY}")
    else()
        set(certs "")
        set(key_option -pkcs12)
        set(key "$ENV{ORVANE_SIGN_PFX}")
    endif()
    if("$ENV{ORVANE_SIGN_PASSWORD_FILE}" STREQUAL "")
        # A newline, not a semicolon, which would split the list.
        set(feed sh -c "set +x\nprintf %s \"$ORVANE_SIGN_PASSWORD\" | exec \"$@\"" sh)
        set(pass /dev/stdin)
    else()
        set(feed "")
        set(pass "$ENV{ORVANE_SIGN_PASSWORD_FILE}")
    endif()
    set(signed "${out}")
    if(NOT "$ENV{ORVANE_SIGN_TIMESTAMP_URL}" STREQUAL "")
        # osslsigncode tells some kinds of file by their names' endings.
        get_filename_component(dir "${out}" DIRECTORY)
        get_filename_component(name "${out}" NAME)
        set(signed "${dir}/unstamped-${name}")
    endif()
    file(REMOVE "${out}" "${signed}")
    # The URI is quoted on its own: its semicolons would split a list.
    execute_process(COMMAND ${feed} "$ENV{ORVANE_OSSLSIGNCODE}" sign ${certs} ${key_option} "${key}"
                            -readpass "${pass}" -h sha256 -n OrvaneBrowser
                            -in "${in}" -out "${signed}"
                    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "osslsigncode could not sign ${in}:\n${log}")
    endif()
    if(NOT signed STREQUAL out)
        orvane_time_stamp("${signed}" "${out}")
    endif()
endfunction()

# Adds a time stamp to the signature of in, written to out, from the first of the servers in
# ORVANE_SIGN_TIMESTAMP_URL (separated by spaces) that gives one, each tried in turn and
# given up on after ORVANE_SIGN_TIMESTAMP_TIMEOUT seconds: osslsigncode itself waits forever
# for a server that takes the request and never answers. No key is needed for this.
function(orvane_time_stamp in out)
    string(REGEX MATCHALL "[^ \t\r\n]+" servers "$ENV{ORVANE_SIGN_TIMESTAMP_URL}")
    set(seconds "$ENV{ORVANE_SIGN_TIMESTAMP_TIMEOUT}")
    set(failures "")
    foreach(server IN LISTS servers)
        file(REMOVE "${out}")
        execute_process(COMMAND "$ENV{ORVANE_OSSLSIGNCODE}" add -ts "${server}" -h sha256
                                -in "${in}" -out "${out}"
                        TIMEOUT "${seconds}"
                        OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE result)
        if(result EQUAL 0)
            file(REMOVE "${in}")
            return()
        endif()
        if(NOT result MATCHES "^[0-9]+$")
            set(log "no answer within ${seconds} s (ORVANE_SIGN_TIMESTAMP_TIMEOUT)\n")
        endif()
        string(APPEND failures "\n${server}: ${log}")
    endforeach()
    file(REMOVE "${out}")
    message(FATAL_ERROR "No time-stamp server gave ${in} a time stamp:${failures}")
endfunction()
