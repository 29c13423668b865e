# Run by CPack once the package is staged (CPACK_PRE_BUILD_SCRIPTS): the staged files take
# the time of the commit, SOURCE_DATE_EPOCH, which the zip and the setup both store; and the
# variable is set in CPack's environment, where its archive writer and every later script
# and program (makensis) find it.
#
# SOURCE_DATE_EPOCH is the environment's when set, as a distribution's package build sets it;
# else the date of the last commit of this source tree. A tree without its history (a source
# tarball, also one unpacked inside some other repository) gets 315532800, 1980-01-01 00:00:00
# UTC, the earliest time a zip entry can hold: still the same bytes from every build, and the
# package says so.
#
# Run alone, `cmake -P cmake/package-times.cmake` prints the value a package would take.
cmake_minimum_required(VERSION 3.25)

function(orvane_source_date_epoch out)
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    if(NOT epoch STREQUAL "")
        if(NOT epoch MATCHES "^[0-9]+$")
            message(FATAL_ERROR "SOURCE_DATE_EPOCH=${epoch} is not a count of seconds")
        endif()
        set(${out} ${epoch} PARENT_SCOPE)
        return()
    endif()
    get_filename_component(source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. REALPATH)
    find_program(ORVANE_GIT git)
    if(ORVANE_GIT)
        execute_process(COMMAND ${ORVANE_GIT} -C ${source} rev-parse --show-toplevel
                        RESULT_VARIABLE result OUTPUT_VARIABLE top ERROR_QUIET
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(result EQUAL 0)
            get_filename_component(top "${top}" REALPATH)
        endif()
        if(result EQUAL 0 AND top STREQUAL source)
            execute_process(COMMAND ${ORVANE_GIT} -C ${source} log -1 --format=%ct
                            RESULT_VARIABLE result OUTPUT_VARIABLE epoch ERROR_QUIET
                            OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(result EQUAL 0 AND epoch MATCHES "^[0-9]+$")
                set(${out} ${epoch} PARENT_SCOPE)
                return()
            endif()
        endif()
    endif()
    message(NOTICE "No SOURCE_DATE_EPOCH and no git history of ${source}: the package's file "
                   "times are 1980-01-01 00:00:00 UTC. Set SOURCE_DATE_EPOCH for others.")
    set(${out} 315532800 PARENT_SCOPE)
endfunction()

orvane_source_date_epoch(epoch)
if(NOT CPACK_TEMPORARY_DIRECTORY)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${epoch})
    return()
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})

# CMake has no command that gives a file a chosen time. (Extracting an archive would, but
# under the builder's umask, which would then change the modes the zip stores.)
find_program(ORVANE_TOUCH touch)
if(NOT ORVANE_TOUCH)
    message(FATAL_ERROR "No `touch` to give the staged files the time of the commit")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
execute_process(COMMAND ${ORVANE_TOUCH} -h -d @${epoch} -- ${CPACK_TEMPORARY_DIRECTORY} ${staged}
                RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "Could not give the staged files the time of the commit (touch -d @${epoch})")
endif()
