# The ABI check: browser/webview2.h and tools/webview2_standin/layout.h held against
# Microsoft's WebView2.h, by compiling tests/browser/webview2_abi_check.cpp, whose
# static_asserts fail on any difference. Run as a script:
#   cmake -D CONFIG=<webview2_abi.json> -D ROOT=<folder> -D WORK=<folder> -P webview2-abi.cmake
# CONFIG holds the compiler, its flags and the SDK's include folder; ROOT is where the two
# headers are taken from (the repository, or a test's altered copy); WORK receives the
# generated headers.
#
# What C++ cannot give as constants is generated here: the SDK's IIDs, which its header
# declares only `const`, from the text of its MIDL_INTERFACE attributes; and the slot g++
# gives each method of the program's header, which webview2_abi_slots.cpp compiles as
# pointers to members (Itanium C++ ABI: 1 + the method's byte offset in the table) and
# this script reads back from the assembly.
cmake_minimum_required(VERSION 3.25)
get_filename_component(source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(READ ${CONFIG} config)
string(JSON cxx GET "${config}" cxx)
string(JSON sdk_include GET "${config}" sdk_include)
string(JSON count LENGTH "${config}" flags)
set(flags)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON flag GET "${config}" flags ${i})
    list(APPEND flags ${flag})
endforeach()
file(MAKE_DIRECTORY ${WORK}/fwd)

# Lists may not hold these characters as they are.
function(orvane_read_code path out)
    file(READ ${path} text)
    string(REPLACE ";" "<semicolon>" text "${text}")
    string(REPLACE "[" "<open>" text "${text}")
    string(REPLACE "]" "<close>" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The interfaces browser/webview2.h defines, those it only names, and every method it
# declares by name; unusedN placeholders only hold slots.
set(ws "[ \t\r\n]")
orvane_read_code(${ROOT}/browser/webview2.h program)
string(REGEX MATCHALL "struct ICoreWebView2[A-Za-z0-9_]*${ws}*:${ws}*IUnknown${ws}*{[^}]*}"
       blocks "${program}")
string(REGEX MATCHALL "struct ICoreWebView2[A-Za-z0-9_]*<semicolon>" named "${program}")
list(TRANSFORM named REPLACE "^struct (.*)<semicolon>$" "\\1")
set(defined)
set(methods)
foreach(block IN LISTS blocks)
    string(REGEX MATCH "^struct ([A-Za-z0-9_]+)" _ "${block}")
    set(interface ${CMAKE_MATCH_1})
    list(APPEND defined ${interface})
    string(REGEX MATCHALL "virtual${ws}" virtuals "${block}")
    string(REGEX MATCHALL "STDMETHODCALLTYPE${ws}+[A-Za-z0-9_]+${ws}*\\(" declared "${block}")
    list(LENGTH virtuals virtual_count)
    list(LENGTH declared declared_count)
    if(NOT virtual_count EQUAL declared_count)
        message(FATAL_ERROR "${ROOT}/browser/webview2.h: ${interface} has ${virtual_count} "
                            "virtual methods, of which ${declared_count} read as "
                            "`HRESULT STDMETHODCALLTYPE name(`; the check reads only that form")
    endif()
    foreach(method IN LISTS declared)
        string(REGEX REPLACE "^STDMETHODCALLTYPE${ws}+([A-Za-z0-9_]+).*" "\\1" method "${method}")
        if(NOT method MATCHES "^unused[0-9]+$")
            list(APPEND methods "X(${interface}, ${method})")
        endif()
    endforeach()
endforeach()
if(NOT defined)
    message(FATAL_ERROR "${ROOT}/browser/webview2.h: no `struct ICoreWebView2... : IUnknown {`")
endif()
list(APPEND named ${defined})
list(REMOVE_DUPLICATES named)

# An IID's text, 01234567-89ab-cdef-0123-456789abcdef, as an initializer.
set(hex "[0-9a-fA-F]")
string(REPEAT "${hex}" 4 hex4)
string(REPEAT "${hex4}" 3 hex12)
set(guid_pattern "^${hex4}${hex4}-${hex4}-${hex4}-${hex4}-${hex12}$")
function(orvane_iid_initializer text out)
    string(SUBSTRING ${text} 0 8 data1)
    string(SUBSTRING ${text} 9 4 data2)
    string(SUBSTRING ${text} 14 4 data3)
    set(data4)
    foreach(at 19 21 24 26 28 30 32 34)
        string(SUBSTRING ${text} ${at} 2 byte)
        list(APPEND data4 0x${byte})
    endforeach()
    string(JOIN ", " data4 ${data4})
    set(${out} "{0x${data1}, 0x${data2}, 0x${data3}, {${data4}}}" PARENT_SCOPE)
endfunction()

file(READ ${sdk_include}/WebView2.h sdk)
set(iids)
foreach(interface IN LISTS defined)
    if(NOT sdk MATCHES "MIDL_INTERFACE\\(\"([-0-9a-fA-F]+)\"\\)${ws}+${interface}${ws}*:")
        message(FATAL_ERROR "${sdk_include}/WebView2.h declares no interface ${interface}")
    endif()
    set(text ${CMAKE_MATCH_1})
    if(NOT text MATCHES "${guid_pattern}")
        message(FATAL_ERROR "WebView2.h: ${interface} has the IID text `${text}`")
    endif()
    orvane_iid_initializer(${text} initializer)
    string(APPEND iids "inline constexpr IID kSdkIid_${interface} = ${initializer};\n")
endforeach()

list(TRANSFORM defined PREPEND "X(")
list(TRANSFORM defined APPEND ")")
list(TRANSFORM named PREPEND "X(")
list(TRANSFORM named APPEND ")")
string(JOIN " " defined ${defined})
string(JOIN " " named ${named})
string(JOIN " " methods ${methods})
file(WRITE ${WORK}/webview2_abi_names.h
     "// Generated by cmake/webview2-abi.cmake from ${ROOT}/browser/webview2.h and\n"
     "// ${sdk_include}/WebView2.h.\n#pragma once\n"
     "#define ORVANE_PROGRAM_INTERFACES(X) ${defined}\n"
     "#define ORVANE_PROGRAM_NAMED_INTERFACES(X) ${named}\n"
     "#define ORVANE_PROGRAM_METHODS(X) ${methods}\n"
     "${iids}")
# The SDK header's name for MinGW's eventtoken.h, on a file system that tells case apart.
file(WRITE ${WORK}/fwd/EventToken.h "#include <eventtoken.h>\n")

function(orvane_compile what)
    execute_process(COMMAND ${cxx} ${flags} -I${ROOT} -I${WORK} ${ARGN}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result)
        message("${output}")
        message(FATAL_ERROR "${what}")
    endif()
endfunction()

orvane_compile("${ROOT}/browser/webview2.h: could not compile the program's methods"
               -S ${source}/tests/browser/webview2_abi_slots.cpp -o ${WORK}/webview2_abi_slots.s)
file(READ ${WORK}/webview2_abi_slots.s assembly)
string(REGEX MATCHALL "orvane_slot_[A-Za-z0-9_]+:${ws}+[^\n]*\n[^\n]*\n" entries "${assembly}")
set(slots)
foreach(entry IN LISTS entries)
    string(REGEX MATCH "^orvane_slot_([A-Za-z0-9_]+):" _ "${entry}")
    set(name ${CMAKE_MATCH_1})
    if(NOT entry MATCHES "^orvane_slot_[A-Za-z0-9_]+:${ws}+\\.quad${ws}+([0-9]+)${ws}+\\.quad${ws}+0${ws}*$")
        message(FATAL_ERROR "${ROOT}/browser/webview2.h: ${name} is not a virtual method:\n${entry}")
    endif()
    string(APPEND slots
           "inline constexpr size_t kProgramSlot_${name} = (${CMAKE_MATCH_1} - 1) / sizeof(void*);\n")
endforeach()
file(WRITE ${WORK}/webview2_abi_program_slots.h
     "// Generated by cmake/webview2-abi.cmake from the compiled ${ROOT}/browser/webview2.h.\n"
     "#pragma once\n${slots}")

orvane_compile("The WebView2 declarations differ from Microsoft's ${sdk_include}/WebView2.h"
               -isystem ${WORK}/fwd -isystem ${sdk_include} -fsyntax-only
               ${source}/tests/browser/webview2_abi_check.cpp)
message(STATUS "WebView2 declarations agree with ${sdk_include}/WebView2.h")
