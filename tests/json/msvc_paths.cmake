# Compiles the reader with clang in MSVC mode for one Windows architecture, with clang's own
# and the GNU macros removed so that the reader chooses its paths as MSVC makes it, and checks
# which fast paths it chose. Run by CTest: cmake -DCOMPILER=... -DSOURCE_DIR=... -DARCH=...
# -DEXPECT=<the OJSON_ macros that must be on> -DOBJECT=... -P msvc_paths.cmake
cmake_minimum_required(VERSION 3.25)
set(all OJSON_SSE2 OJSON_INT128 OJSON_UMUL128 OJSON_LITTLE_ENDIAN OJSON_GNU_BUILTINS
    OJSON_MSVC_BITSCAN)
set(flags --target=${ARCH}-pc-windows-msvc -fms-extensions -fms-compatibility
    -fms-compatibility-version=19.38 -std=c++17 -Wall -Wextra -Werror
    -Wno-builtin-macro-redefined -U__clang__ -U__GNUC__ -U__SIZEOF_INT128__ -U__SSE2__
    -U__BYTE_ORDER__ -isystem ${SOURCE_DIR}/tests/json/msvc_headers -I${SOURCE_DIR})
set(source ${SOURCE_DIR}/json/orvane_json.cpp)

execute_process(COMMAND ${COMPILER} ${flags} -O2 -c ${source} -o ${OBJECT}
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "the reader does not compile as MSVC would build it for ${ARCH}")
endif()
execute_process(COMMAND ${COMPILER} ${flags} -dM -E ${source} OUTPUT_VARIABLE macros)
foreach(macro ${all})
    set(chosen 0)
    if(macros MATCHES "#define ${macro} ")
        set(chosen 1)
    endif()
    if(macro IN_LIST EXPECT AND NOT chosen)
        message(FATAL_ERROR "${ARCH}: ${macro} is off, and MSVC has it")
    elseif(NOT macro IN_LIST EXPECT AND chosen)
        message(FATAL_ERROR "${ARCH}: ${macro} is on, and MSVC has no such thing")
    endif()
endforeach()
message(STATUS "${ARCH}: ${EXPECT}")
