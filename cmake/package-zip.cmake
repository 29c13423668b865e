# The one zip writer of the package, orvane_zip(): Info-ZIP, so that a zip's bytes depend on
# the commit only. Run by CPack after it has written the zip (CPACK_POST_BUILD_SCRIPTS), this
# file writes CPack's zip again with it; setup/sign-package.cmake includes it for the signed
# zip.
#
# Neither CPack's zip nor file(ARCHIVE_CREATE ... FORMAT zip MTIME ...) (both libarchive)
# can give fixed bytes: they list the entries in the order the file system gives them
# (another on tmpfs than on ext4), keep the builder's uid and gid and the files' access and
# change times in extra fields, and store DOS times in the builder's time zone. Here the
# entries are sorted by name, carry no uid, gid or extra times (-X), and the DOS times are in
# UTC of the files' times, which package-times.cmake set to SOURCE_DATE_EPOCH. The package
# has no folders of its own, so the zip holds files only (-D), as CPack's does.
cmake_minimum_required(VERSION 3.25)

function(orvane_find_zip out)
    find_program(ORVANE_ZIP zip)
    if(NOT ORVANE_ZIP)
        message(FATAL_ERROR "No Info-ZIP `zip` on PATH: the package needs it to write a zip "
                            "whose bytes every build of this commit repeats.")
    endif()
    set(${out} "${ORVANE_ZIP}" PARENT_SCOPE)
endfunction()

# Writes zip from every file under dir, each named by its path relative to root (dir or a
# folder above it).
function(orvane_zip zip root dir)
    orvane_find_zip(program)
    file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${root}" "${dir}/*")
    list(SORT entries)
    file(REMOVE "${zip}")
    # ZIPOPT and ZIP would add options of the builder's own.
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=ZIPOPT --unset=ZIP TZ=UTC0
                            "${program}" -q -X -D "${zip}" -- ${entries}
                    WORKING_DIRECTORY "${root}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Could not write ${zip} with ${program} (exit ${result})")
    endif()
endfunction()

if(NOT CPACK_PACKAGE_FILES)
    return()
endif()
if(CPACK_INCLUDE_TOPLEVEL_DIRECTORY)
    get_filename_component(root "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
else()
    set(root "${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "[.]zip$")
        orvane_zip("${package}.sorted" "${root}" "${CPACK_TEMPORARY_DIRECTORY}")
        file(RENAME "${package}.sorted" "${package}")
    endif()
endforeach()
