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
