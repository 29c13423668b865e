# Run by CPack after it has written the zip (CPACK_POST_BUILD_SCRIPTS): the zip is written
# again from the staged files with Info-ZIP, so that its bytes depend on the commit only.
# CPack's own zip lists the entries in the order the file system gives them (another order on
# tmpfs than on ext4), keeps the builder's uid and gid in each entry, and stores DOS times in
# the builder's time zone. Here the entries are sorted by name, carry no uid, gid or extra
# times (-X), and the DOS times are in UTC of the staged files' times, which
# package-times.cmake set to SOURCE_DATE_EPOCH. The package has no folders of its own, so
# the zip holds files only (-D), as CPack's does.
cmake_minimum_required(VERSION 3.25)

find_program(ORVANE_ZIP zip)
if(NOT ORVANE_ZIP)
    message(WARNING "No Info-ZIP `zip`: the package keeps CPack's zip, whose entry order, uid "
                    "and gid and time zone follow the machine that built it.")
    return()
endif()

if(CPACK_INCLUDE_TOPLEVEL_DIRECTORY)
    get_filename_component(root ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY)
else()
    set(root ${CPACK_TEMPORARY_DIRECTORY})
endif()
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${root} ${CPACK_TEMPORARY_DIRECTORY}/*)
list(SORT entries)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.zip$")
        continue()
    endif()
    set(rewritten ${package}.sorted)
    file(REMOVE ${rewritten})
    # ZIPOPT and ZIP would add options of the builder's own.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=ZIPOPT --unset=ZIP TZ=UTC0
                            ${ORVANE_ZIP} -q -X -D ${rewritten} -- ${entries}
                    WORKING_DIRECTORY ${root} RESULT_VARIABLE result)
    if(result)
        message(FATAL_ERROR "Could not write ${package} again with ${ORVANE_ZIP} (exit ${result})")
    endif()
    file(RENAME ${rewritten} ${package})
endforeach()
