# Makes the signed copies in OUT: the exe, a zip with it, and a setup with it, signed copies
# of NSIS's plugins and a signed uninstaller, itself signed. Run by make-setup.cmake with the
# CPACK_ORVANE_* settings, the staged files (STAGE), a work folder (WORK) and the package's
# name (PACKAGE).
#
# Beside them go the detached signatures, in the order signing needs them, each
# signature-<step>-<file>.p7s: 1 the exe; 2 each of NSIS's plugins; 3 Uninstall.exe, the
# uninstaller, which makensis signs while it compiles the setup, after the plugins it holds;
# 4 the setup. scripts/verify-release attaches them to its own build in that order.
include(${CMAKE_CURRENT_LIST_DIR}/setup-functions.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../package-times.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../package-zip.cmake)

# Signs every plugin DLL of the setup's target into a folder that the setup's script adds
# last, so that its copies win over NSIS's: the setup and the uninstaller unpack the plugins
# they use and load them. All of them, since which ones a script uses is known only to
# makensis; sets out_var to the folder.
function(orvane_sign_plugins folder out_var)
    orvane_nsis_dir(nsisdir)
    file(GLOB plugins "${nsisdir}/Plugins/amd64-unicode/*.dll")
    if(NOT plugins)
        message(FATAL_ERROR "No amd64-unicode plugins in ${nsisdir}/Plugins.")
    endif()
    list(SORT plugins)
    file(MAKE_DIRECTORY "${folder}")
    foreach(plugin IN LISTS plugins)
        get_filename_component(name "${plugin}" NAME)
        orvane_sign("${plugin}" "${folder}/${name}" "2-${name}")
    endforeach()
    set(${out_var} "${folder}" PARENT_SCOPE)
endfunction()

set(copy "${WORK}/${PACKAGE}")
set(ENV{ORVANE_SIGNATURES} "${OUT}")
file(REMOVE_RECURSE "${WORK}" "${OUT}")
file(MAKE_DIRECTORY "${WORK}" "${OUT}")
file(COPY "${STAGE}/" DESTINATION "${copy}")
orvane_sign("${STAGE}/OrvaneBrowser.exe" "${copy}/OrvaneBrowser.exe" 1-OrvaneBrowser.exe)
orvane_stamp_files("${copy}" "$ENV{SOURCE_DATE_EPOCH}")
file(COPY "${copy}/OrvaneBrowser.exe" DESTINATION "${OUT}")
orvane_zip("${OUT}/${PACKAGE}.zip" "${WORK}" "${copy}")
if(CPACK_ORVANE_MAKENSIS)
    orvane_sign_plugins("${WORK}/plugins" plugins)
    # The setup's script, with the signed plugins' folder defined.
    set(ORVANE_SETUP_SCRIPT "${WORK}/signed-setup.nsi")
    file(WRITE "${ORVANE_SETUP_SCRIPT}"
         "!define SIGNED_PLUGINS \"${plugins}\"\n"
         "!include \"${CPACK_ORVANE_SETUP_DIR}/OrvaneBrowser.nsi\"\n")
    string(CONCAT sign_uninstaller "\"${CMAKE_COMMAND}\" -DFILE=\"%1\" "
                  "-DWORK=\"${WORK}/uninstaller\" -P \"${CMAKE_CURRENT_LIST_DIR}/sign-file.cmake\"")
    orvane_make_setup("${copy}" "${WORK}/setup" "${WORK}/unsigned-setup.exe" "${sign_uninstaller}")
    orvane_sign("${WORK}/unsigned-setup.exe" "${OUT}/${CPACK_ORVANE_SETUP_FILE_NAME}"
                "4-${CPACK_ORVANE_SETUP_FILE_NAME}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/winget-manifest.cmake)
orvane_winget_manifest("${OUT}/${CPACK_ORVANE_SETUP_FILE_NAME}" "${OUT}/winget")
include(${CMAKE_CURRENT_LIST_DIR}/../build-info.cmake)
orvane_write_build_info("${OUT}/build-info.txt" "$ENV{SOURCE_DATE_EPOCH}"
                        "${CPACK_ORVANE_PUBLISH_URL}")
include(${CMAKE_CURRENT_LIST_DIR}/../package-sbom.cmake)
orvane_write_sbom("${OUT}" "${copy}" "${WORK}/setup/preprocessed.nsi")
# Before anything is published, each signature is judged as scripts/verify-release judges
# it, on the file it signed: a signature that no user could verify is refused, with why.
# Then who signed, as scripts/verify-release --signer takes it: the project publishes it
# once, where its users find it apart from any one release.
if("$ENV{ORVANE_SIGN_ATTACH}" STREQUAL "")
    find_program(ORVANE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
    find_program(ORVANE_PYTHON python3)
    # Isolated (-I): the working folder holds what the build made, not the check's modules.
    set(release_check "${ORVANE_PYTHON}" -I "${CMAKE_CURRENT_LIST_DIR}/../../tools/release_check/run.py")
    execute_process(COMMAND ${release_check} check-signed "${OUT}" "${WORK}"
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "The signatures would not verify (above): nothing is published.")
    endif()
    execute_process(COMMAND ${release_check} signer "${OUT}/signature-1-OrvaneBrowser.exe.p7s"
                    OUTPUT_VARIABLE signer OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT signer MATCHES "^(.*)\n([0-9a-f]+)$")
        message(FATAL_ERROR "Could not read the signer's certificate from the signatures.")
    endif()
    message(STATUS "Signed by ${CMAKE_MATCH_1}, whose certificate's SHA-256 is "
                   "${CMAKE_MATCH_2}\n   (scripts/verify-release --signer ${CMAKE_MATCH_2} FOLDER)")
endif()
