# The build-time settings and the project's version reach the code as definitions of one
# interface library, so a test program can compile the same sources against another host or
# port.
function(orvane_add_config name host port search)
    add_library(${name} INTERFACE)
    target_compile_definitions(${name} INTERFACE
        ORVANE_SERVICE_HOST="${host}"
        ORVANE_SERVICE_PORT=${port}
        ORVANE_SEARCH_HOST="${search}"
        ORVANE_VERSION="${PROJECT_VERSION}")
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
endfunction()

orvane_add_config(orvane_config "${ORVANE_SERVICE_HOST}" "${ORVANE_SERVICE_PORT}" "${ORVANE_SEARCH_HOST}")

if(WIN32)
    add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)
    # The package's note for Windows users names the version too.
    configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-package-readme.txt.in
                   ${PROJECT_BINARY_DIR}/windows-package-readme.txt @ONLY)
endif()
if(MINGW)
    # One exe with no MinGW runtime DLLs beside it; a release build without symbols and
    # without the parts of the static runtime that nothing calls.
    add_link_options(-static -static-libgcc -static-libstdc++)
    add_compile_options($<$<CONFIG:Release,MinSizeRel>:-ffunction-sections>
                        $<$<CONFIG:Release,MinSizeRel>:-fdata-sections>)
    add_link_options($<$<CONFIG:Release,MinSizeRel>:-s> $<$<CONFIG:Release,MinSizeRel>:-Wl,--gc-sections>)
    # The same bytes from every clean build of one commit: no link time in the PE header (and
    # so a checksum that stays put), and no build folder in __FILE__ or what debug info is left.
    add_link_options(-Wl,--no-insert-timestamp)
    add_compile_options(
        $<$<CONFIG:Release,MinSizeRel>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>
        $<$<CONFIG:Release,MinSizeRel>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>)
    # Windows may place the program anywhere in its 64-bit address space (ASLR above 4 GB too)
    # and never runs its data as code. Debian 12's linker marks it so by default, older GNU
    # linkers did not: the options say so whichever links it.
    add_link_options(-Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
    # A pointer cut to 32 bits runs under Wine, which never places a program above 4 GB, and
    # crashes on Windows. GCC's C++ refuses a cast from a pointer to a smaller integer already
    # and warns of the cast back; that warning, and C's for the first, fail the build. GCC has
    # no warning for the implicit conversions: tests/build/test_pointer_truncation.py has.
    add_compile_options(-Werror=int-to-pointer-cast
                        $<$<COMPILE_LANGUAGE:C>:-Werror=pointer-to-int-cast>)
endif()

if(MSVC)
    # The package carries no VCRUNTIME140.dll or MSVCP140.dll: the runtime is linked in, as
    # MinGW's is. And the program has no application manifest, which MSVC's linker would
    # write by default.
    set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
    add_link_options(/MANIFEST:NO)
endif()
if(MINGW)
    # A toolchain that has a default-manifest.o (MSYS2's does; Debian's does not) links it
    # into every exe, as an application manifest the program does not have. An empty object
    # of that name, found first through -B, takes its place; a toolchain that would still
    # find its own first stops the configure.
    set(no_manifest ${PROJECT_BINARY_DIR}/no-default-manifest)
    file(MAKE_DIRECTORY ${no_manifest})
    file(WRITE ${no_manifest}/empty.c "")
    execute_process(COMMAND ${CMAKE_C_COMPILER} -fno-ident -c empty.c -o default-manifest.o
                    WORKING_DIRECTORY ${no_manifest} RESULT_VARIABLE failed ERROR_VARIABLE error)
    if(failed)
        message(FATAL_ERROR "Could not compile an empty default-manifest.o: ${error}")
    endif()
    # GCC splits the path its spec finds default-manifest.o under at spaces, so the link is
    # given it relative to where the link runs: the target's folder (Makefiles) or the tree's
    # (Ninja), neither of which has a space below the tree.
    if(CMAKE_GENERATOR MATCHES "Ninja")
        set(link_dir ${PROJECT_BINARY_DIR})
    else()
        set(link_dir $<TARGET_PROPERTY:BINARY_DIR>)
    endif()
    add_link_options("-B$<PATH:RELATIVE_PATH,${no_manifest},${link_dir}>/")
    separate_arguments(flags NATIVE_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -B${no_manifest}/
                            -print-file-name=default-manifest.o
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(TO_CMAKE_PATH "${found}" found)
    if(IS_ABSOLUTE "${found}" AND NOT found STREQUAL "${no_manifest}/default-manifest.o")
        message(FATAL_ERROR
            "This toolchain links ${found} into every exe ahead of ${no_manifest}/ "
            "(a -B in the compiler or linker flags?): an application manifest OrvaneBrowser "
            "must not carry. Remove that -B, or use a toolchain without default-manifest.o.")
    endif()
endif()

# A program whose entry is wmain or wWinMain. MSVC finds the wide entry by itself.
function(orvane_wide_entry target)
    if(MINGW)
        target_link_options(${target} PRIVATE -municode)
    endif()
endfunction()

# Native tests of portable code: AddressSanitizer (with its leak check) and
# UndefinedBehaviorSanitizer, stopping at the first report.
function(orvane_sanitize target scope)
    set(flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(${target} ${scope} ${flags})
    target_link_options(${target} ${scope} ${flags})
endfunction()
