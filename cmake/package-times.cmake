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
# Included, it only defines its functions (setup/sign-package.cmake stamps the signed copies).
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

# Gives every file under dir the time epoch, and the mode the package stores: 0755 for a
# program, 0644 for the rest, as install() gives them. CMake has no command that sets a
# file's time, but extracting an archive does, so the files go through a tar that holds
# them with that time; the extraction masks the modes with the builder's umask, hence chmod.
function(orvane_stamp_files dir epoch)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    string(TIMESTAMP time "%Y-%m-%d %H:%M:%S UTC" UTC)
    set(tar "${dir}.times.tar")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${tar}" --format=paxr "--mtime=${time}"
                            -- ${files}
                    WORKING_DIRECTORY "${dir}" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${tar}"
                    WORKING_DIRECTORY "${dir}" COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE "${tar}")
    foreach(file IN LISTS files)
        set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        if(file MATCHES "[.]exe$")
            list(APPEND mode OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
        endif()
        file(CHMOD "${dir}/${file}" PERMISSIONS ${mode})
    endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    orvane_source_date_epoch(epoch)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${epoch})
elseif(CPACK_TEMPORARY_DIRECTORY AND NOT ORVANE_PACKAGE_TIMES_FUNCTIONS_ONLY)
    orvane_source_date_epoch(epoch)
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    orvane_stamp_files("${CPACK_TEMPORARY_DIRECTORY}" ${epoch})
endif()
