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
# this script reads back from the assembly; and the lists of what the two headers declare,
# which C++ cannot enumerate, read from their text here.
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

# Lists may not hold these characters as they are. Comments go, each leaving its line
# breaks, so that what is read keeps its line numbers.
function(orvane_read_code path out)
    file(READ ${path} text)
    string(REPLACE ";" "<semicolon>" text "${text}")
    string(REPLACE "[" "<open>" text "${text}")
    string(REPLACE "]" "<close>" text "${text}")
    string(REGEX REPLACE "//[^\n]*" "" text "${text}")
    string(REGEX MATCHALL "/\\*([^*]|\\*+[^*/])*\\*+/" comments "${text}")
    foreach(comment IN LISTS comments)
        string(REGEX REPLACE "[^\n]" "" breaks "${comment}")
        string(REPLACE "${comment}" "${breaks}" text "${text}")
    endforeach()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(orvane_line text offset out)
    string(SUBSTRING "${text}" 0 ${offset} before)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks line)
    math(EXPR line "${line} + 1")
    set(${out} ${line} PARENT_SCOPE)
endfunction()

# Stops the check at the line where `offset` falls in `text`, read from `path`; the message
# is the rest of the arguments.
function(orvane_unreadable path text offset)
    orvane_line("${text}" ${offset} line)
    string(JOIN "" what ${ARGN})
    string(REPLACE "<semicolon>" ";" what "${what}")
    string(REPLACE "<open>" "[" what "${what}")
    string(REPLACE "<close>" "]" what "${what}")
    message(FATAL_ERROR "${path}:${line}: ${what}")
endfunction()

# Finds the first match of `pattern` in `text` at or after `from`; sets <out>_at (-1 if none)
# and <out>.
function(orvane_find text from pattern out)
    string(SUBSTRING "${text}" ${from} -1 rest)
    string(REGEX MATCH "${pattern}" match "${rest}")
    if(match STREQUAL "")
        set(${out}_at -1 PARENT_SCOPE)
        return()
    endif()
    string(FIND "${rest}" "${match}" at)
    math(EXPR at "${from} + ${at}")
    set(${out}_at ${at} PARENT_SCOPE)
    set(${out} "${match}" PARENT_SCOPE)
endfunction()

function(orvane_blank text out)
    string(REGEX REPLACE "[^\n]" " " text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Blanks `length` characters of the variable named `var` from `at`, keeping every offset.
function(orvane_blank_range var at length)
    string(SUBSTRING "${${var}}" 0 ${at} before)
    string(SUBSTRING "${${var}}" ${at} ${length} inside)
    math(EXPR after_at "${at} + ${length}")
    string(SUBSTRING "${${var}}" ${after_at} -1 after)
    orvane_blank("${inside}" inside)
    set(${var} "${before}${inside}${after}" PARENT_SCOPE)
endfunction()

# The interfaces browser/webview2.h defines, those it only names, and every method it
# declares by name; unusedN placeholders only hold slots. Every definition in the header
# is read as an interface or stops the check, so that none goes unchecked: a base the
# script cannot read, a member in another form, or a braced block it does not know.
set(ws "[ \t\r\n]")
set(name "[A-Za-z_][A-Za-z0-9_]*")
set(program_path ${ROOT}/browser/webview2.h)
orvane_read_code(${program_path} program)
set(method_form "`virtual HRESULT STDMETHODCALLTYPE Name(parameters) = 0<semicolon>`")
string(CONCAT method_pattern "^${ws}*virtual${ws}+HRESULT${ws}+STDMETHODCALLTYPE${ws}+(${name})"
              "${ws}*\\([^()]*\\)${ws}*=${ws}*0${ws}*$")
set(defined)
set(methods)
set(outside "${program}")
set(from 0)
while(TRUE)
    orvane_find("${program}" ${from} "(struct|class|union)${ws}+${name}[^{}<>]*{" head)
    if(head_at EQUAL -1)
        break()
    endif()
    if(NOT head MATCHES "^struct${ws}+(${name})${ws}*:${ws}*(public${ws}+)?(${name})${ws}*{$")
        orvane_unreadable(${program_path} "${program}" ${head_at}
            "cannot read `${head}`: the check reads a definition here only as an interface, "
            "`struct Name : Base {` with Base IUnknown or an interface defined above it")
    endif()
    set(interface ${CMAKE_MATCH_1})
    set(base ${CMAKE_MATCH_3})
    if(NOT base STREQUAL "IUnknown" AND NOT base IN_LIST defined)
        orvane_unreadable(${program_path} "${program}" ${head_at}
            "${interface} derives from ${base}, which is neither IUnknown nor an interface "
            "defined above it")
    endif()
    list(APPEND defined ${interface})
    string(LENGTH "${head}" length)
    math(EXPR body_at "${head_at} + ${length}")
    string(SUBSTRING "${program}" ${body_at} -1 rest)
    if(NOT rest MATCHES "^([^{}]*)}${ws}*<semicolon>")
        orvane_find("${program}" ${body_at} "[{}]" brace)
        orvane_unreadable(${program_path} "${program}" ${brace_at}
            "cannot read the body of ${interface}: the check reads only methods, each as "
            "${method_form}")
    endif()
    set(definition "${CMAKE_MATCH_0}")
    set(body "${CMAKE_MATCH_1}")
    string(REPLACE "<semicolon>" ";" members "${body}<semicolon>")
    set(member_at ${body_at})
    foreach(member IN LISTS members)
        if(NOT member MATCHES "^${ws}*$")
            if(NOT member MATCHES "${method_pattern}")
                string(REGEX MATCH "^${ws}*" indent "${member}")
                string(LENGTH "${indent}" length)
                math(EXPR at "${member_at} + ${length}")
                orvane_unreadable(${program_path} "${program}" ${at}
                    "cannot read this method of ${interface}: the check reads only that form, "
                    "${method_form}")
            endif()
            set(method ${CMAKE_MATCH_1})
            if(NOT method MATCHES "^unused[0-9]+$")
                list(APPEND methods "X(${interface}, ${method})")
            endif()
        endif()
        string(LENGTH "${member}<semicolon>" length)
        math(EXPR member_at "${member_at} + ${length}")
    endforeach()
    # Blanked, so that what is left outside the interfaces keeps its offsets.
    string(LENGTH "${head}${definition}" length)
    orvane_blank_range(outside ${head_at} ${length})
    math(EXPR from "${head_at} + ${length}")
endwhile()
if(NOT defined)
    message(FATAL_ERROR "${program_path}: defines no interface, `struct Name : Base {`")
endif()
# Outside the interfaces, a brace may only open an initializer: any other block (a macro
# that declares an interface, a namespace) would hide interfaces from the check.
orvane_find("${outside}" 0 "(^|[^=,{ \t\r\n])${ws}*{" stray)
if(NOT stray_at EQUAL -1)
    string(LENGTH "${stray}" length)
    math(EXPR at "${stray_at} + ${length} - 1")
    orvane_unreadable(${program_path} "${program}" ${at}
        "cannot read this block: the check reads only interfaces, each as "
        "`struct Name : Base {`, and initializers")
endif()
string(REGEX MATCHALL "struct${ws}+ICoreWebView2[A-Za-z0-9_]*${ws}*<semicolon>" named "${program}")
list(TRANSFORM named REPLACE "^struct${ws}+(.*[^ \t\r\n])${ws}*<semicolon>$" "\\1")
list(APPEND named ${defined})
list(REMOVE_DUPLICATES named)

# The SDK interface each IID constant of the stand-in's layout is for. The entries of a
# namespace are held against its interfaces, and the entries outside any namespace against
# those of every namespace with a table (a kHighestSlot). A constant missing here stops the
# check, so that a namespace the list does not name cannot go unchecked.
set(standin_iids
    kIidUnknown=IUnknown
    environment::kIid=ICoreWebView2Environment
    controller::kIid=ICoreWebView2Controller
    view::kIid=ICoreWebView2
    settings::kIid=ICoreWebView2Settings
    handler::kEnvironmentIid=ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler
    handler::kControllerIid=ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
set(layout_path ${ROOT}/tools/webview2_standin/layout.h)
orvane_read_code(${layout_path} layout)
# Initializers as a word, line breaks kept, so that a namespace's body holds no braces.
string(REGEX MATCHALL "=${ws}*{[^{}]*({[^{}]*}[^{}]*)*}" initializers "${layout}")
foreach(initializer IN LISTS initializers)
    string(REGEX REPLACE "[^\n]" "" breaks "${initializer}")
    string(REPLACE "${initializer}" "= <initializer>${breaks}" layout "${layout}")
endforeach()

function(orvane_standin_iid constant at)
    foreach(row IN LISTS standin_iids)
        if(row MATCHES "^${constant}=(.*)$")
            set(interface ${CMAKE_MATCH_1} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    orvane_unreadable(${layout_path} "${layout}" ${at}
        "${constant} is for no interface the check knows: name it in standin_iids in "
        "cmake/webview2-abi.cmake")
endfunction()

set(eq "${ws}*=${ws}*")
set(end "${ws}*$")
set(standin_iid_checks)
set(standin_tables)
set(standin_methods)
set(object_interfaces)
set(outside "${layout}")
set(from 0)
while(TRUE)
    orvane_find("${layout}" ${from} "namespace${ws}+${name}${ws}*{" head)
    if(head_at EQUAL -1)
        break()
    endif()
    string(LENGTH "${head}" length)
    math(EXPR from "${head_at} + ${length}")
    string(REGEX MATCH "^namespace${ws}+(${name})" _ "${head}")
    set(space ${CMAKE_MATCH_1})
    if(space STREQUAL "layout")
        continue()
    endif()
    string(SUBSTRING "${layout}" ${from} -1 rest)
    if(NOT rest MATCHES "^([^{}]*)}")
        orvane_find("${layout}" ${from} "{" brace)
        orvane_unreadable(${layout_path} "${layout}" ${brace_at}
            "cannot read namespace ${space}: the check reads in it only IIDs, kHighestSlot "
            "and `using name = Method<slot, type>` entries")
    endif()
    set(definition "${CMAKE_MATCH_0}")
    string(REPLACE "<semicolon>" ";" statements "${CMAKE_MATCH_1}")
    set(interfaces)
    set(entries)
    set(table FALSE)
    set(statement_at ${from})
    foreach(statement IN LISTS statements)
        string(REGEX MATCH "^${ws}*" indent "${statement}")
        string(LENGTH "${indent}" length)
        math(EXPR at "${statement_at} + ${length}")
        if(statement MATCHES "^${ws}*constexpr${ws}+IID${ws}+(${name})${eq}<initializer>${end}")
            set(constant ${space}::${CMAKE_MATCH_1})
            orvane_standin_iid(${constant} ${at})
            list(APPEND interfaces ${interface})
            list(APPEND standin_iid_checks "X(${constant}, ${interface})")
        elseif(statement MATCHES "^${ws}*constexpr${ws}+int${ws}+kHighestSlot${eq}[0-9]+${end}")
            set(table TRUE)
        elseif(statement MATCHES "^${ws}*using${ws}+(${name})${ws}*=${ws}*Method${ws}*<.*>${ws}*$")
            list(APPEND entries ${CMAKE_MATCH_1})
        elseif(NOT statement MATCHES "^${ws}*$")
            orvane_unreadable(${layout_path} "${layout}" ${at}
                "cannot read this declaration of namespace ${space}: the check reads in it only "
                "`constexpr IID name = {...}`, `constexpr int kHighestSlot = n` and "
                "`using name = Method<slot, type>`")
        endif()
        string(LENGTH "${statement}<semicolon>" length)
        math(EXPR statement_at "${statement_at} + ${length}")
    endforeach()
    if(NOT interfaces)
        orvane_unreadable(${layout_path} "${layout}" ${head_at}
            "namespace ${space} has no `constexpr IID` that says which interface it is for")
    endif()
    foreach(interface IN LISTS interfaces)
        if(table)
            list(APPEND standin_tables "X(${space}, ${interface})")
            list(APPEND object_interfaces ${interface})
        endif()
        foreach(entry IN LISTS entries)
            list(APPEND standin_methods "X(${space}::${entry}, ${interface}, ${entry})")
        endforeach()
    endforeach()
    string(LENGTH "${definition}" length)
    orvane_blank_range(outside ${from} ${length})
    math(EXPR from "${from} + ${length}")
endwhile()
string(REGEX MATCHALL "constexpr${ws}+IID${ws}+${name}" constants "${outside}")
foreach(constant IN LISTS constants)
    string(REGEX REPLACE ".*${ws}" "" constant "${constant}")
    string(FIND "${outside}" "${constant}" at)
    orvane_standin_iid(${constant} ${at})
    list(APPEND standin_iid_checks "X(${constant}, ${interface})")
endforeach()
string(REGEX MATCHALL "using${ws}+${name}${ws}*=${ws}*Method${ws}*<" entries "${outside}")
foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^using${ws}+(${name}).*" "\\1" entry "${entry}")
    foreach(interface IN LISTS object_interfaces)
        list(APPEND standin_methods "X(${entry}, ${interface}, ${entry})")
    endforeach()
endforeach()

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
# COM's own, which WebView2.h does not declare.
set(iids "inline constexpr IID kSdkIid_IUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};\n")
set(sdk_interfaces ${defined})
foreach(row IN LISTS standin_iids)
    string(REGEX REPLACE "^.*=" "" interface "${row}")
    list(APPEND sdk_interfaces ${interface})
endforeach()
list(REMOVE_DUPLICATES sdk_interfaces)
list(REMOVE_ITEM sdk_interfaces IUnknown)
foreach(interface IN LISTS sdk_interfaces)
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
string(JOIN " " standin_iid_checks ${standin_iid_checks})
string(JOIN " " standin_tables ${standin_tables})
string(JOIN " " standin_methods ${standin_methods})
file(WRITE ${WORK}/webview2_abi_names.h
     "// Generated by cmake/webview2-abi.cmake from ${ROOT}/browser/webview2.h,\n"
     "// ${ROOT}/tools/webview2_standin/layout.h and ${sdk_include}/WebView2.h.\n"
     "#pragma once\n"
     "#define ORVANE_PROGRAM_INTERFACES(X) ${defined}\n"
     "#define ORVANE_PROGRAM_NAMED_INTERFACES(X) ${named}\n"
     "#define ORVANE_PROGRAM_METHODS(X) ${methods}\n"
     "#define ORVANE_STANDIN_IIDS(X) ${standin_iid_checks}\n"
     "#define ORVANE_STANDIN_TABLES(X) ${standin_tables}\n"
     "#define ORVANE_STANDIN_METHODS(X) ${standin_methods}\n"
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
