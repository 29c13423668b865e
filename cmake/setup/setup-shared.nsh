; What the setup and its uninstaller both use: list items, what a path reaches, whether the
; program runs, whether two folders are one, whether a folder takes files, and the folder
; the install entry names. The uninstaller's copies carry the "un." prefix NSIS requires.
;
; Functions take their arguments from the stack, the last pushed on top, and give their
; results there, top first; the registers they use are as they found them.

; Takes a list and, on top, the character that separates its items; gives its first item on
; top and the rest of the list below.
!macro NextItem prefix
Function ${prefix}NextItem
    Exch $1
    Exch
    Exch $0
    Push $2
    Push $3
    StrCpy $2 ""
    ${DoWhile} $0 != ""
        StrCpy $3 $0 1
        StrCpy $0 $0 "" 1
        ${If} $3 == $1
            ${Break}
        ${EndIf}
        StrCpy $2 "$2$3"
    ${Loop}
    StrCpy $1 $2
    Pop $3
    Pop $2
    ; $0 the rest, $1 the item; below, their callers' values, $0's on top.
    Exch $0
    Exch
    Exch $1
FunctionEnd
!macroend
!insertmacro NextItem ""
!insertmacro NextItem "un."

; What Reach found of the path it was last given.
Var ReachPath       ; the final path of the file or folder (long names, through links and
                    ; drive letters as the system resolves them, without "\\?\"); "" when
                    ; nothing can be opened there
Var ReachId         ; its identity, volume serial and file index; "" when unknown
Var ReachAttributes ; its attributes; "" when unknown
Var ReachStamp      ; its size and time of last writing, which tell it from itself written
                    ; again; "" when unknown

; Takes a path; sets ReachPath, ReachId and ReachAttributes for what it reaches. Where the
; path ends in a link, that is the link itself.
!macro Reach prefix
Function ${prefix}Reach
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    Push $7
    Push $8
    Push $9
    StrCpy $ReachPath ""
    StrCpy $ReachId ""
    StrCpy $ReachAttributes ""
    StrCpy $ReachStamp ""
    System::Call 'kernel32::CreateFileW(w r0, i ${FILE_READ_ATTRIBUTES}, i ${FILE_SHARE_ALL}, p 0, i ${OPEN_EXISTING}, i ${OPEN_AS_IS}, p 0) p .r1'
    ${If} $1 != -1
        System::Call 'kernel32::GetFinalPathNameByHandleW(p r1, w .r0, i ${NSIS_MAX_STRLEN}, i 0) i .r2'
        ${If} $2 != 0
        ${AndIf} $2 < ${NSIS_MAX_STRLEN}
            StrCpy $ReachPath $0
        ${EndIf}
        ; BY_HANDLE_FILE_INFORMATION, thirteen DWORDs.
        System::Alloc 52
        Pop $2
        System::Call 'kernel32::GetFileInformationByHandle(p r1, p r2) i .r3'
        ${If} $3 != 0
            System::Call '*$2(i .r0, i, i, i, i, i .r6, i .r7, i .r3, i .r8, i .r9, i, i .r4, i .r5)'
            StrCpy $ReachAttributes $0
            StrCpy $ReachId "$3.$4.$5"
            StrCpy $ReachStamp "$8.$9.$7.$6"
        ${EndIf}
        System::Free $2
        System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
    StrCpy $1 $ReachPath 8
    ${If} $1 == "\\?\UNC\"
        StrCpy $ReachPath $ReachPath "" 8
        StrCpy $ReachPath "\\$ReachPath"
    ${Else}
        StrCpy $1 $ReachPath 4
        ${If} $1 == "\\?\"
            StrCpy $ReachPath $ReachPath "" 4
        ${EndIf}
    ${EndIf}
    Pop $9
    Pop $8
    Pop $7
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro Reach ""
!insertmacro Reach "un."

; Takes a file; gives 1 when it carries the version block of this program's setups, which
; their uninstallers carry too, else 0.
Function IsOurUninstaller
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    StrCpy $5 0
    System::Call 'version::GetFileVersionInfoSizeW(w r0, p 0) i .r1'
    ${If} $1 > 0
        System::Alloc $1
        Pop $2
        System::Call 'version::GetFileVersionInfoW(w r0, i 0, i r1, p r2) i .r3'
        ${If} $3 != 0
            StrCpy $5 1
            ; VIAddVersionKey /LANG=1033 in a Unicode setup: US English, UTF-16.
            ${ForEach} $4 0 1 + 1
                ${If} $4 == 0
                    System::Call 'version::VerQueryValueW(p r2, w "\StringFileInfo\040904b0\ProductName", *p .r3, *i .r1) i .r0'
                ${Else}
                    System::Call 'version::VerQueryValueW(p r2, w "\StringFileInfo\040904b0\CompanyName", *p .r3, *i .r1) i .r0'
                ${EndIf}
                StrCpy $1 ""
                ${If} $0 != 0
                    System::Call 'kernel32::lstrcpynW(w .r1, p r3, i ${NSIS_MAX_STRLEN})'
                ${EndIf}
                ${If} $4 == 0
                ${AndIf} $1 != "${APP}"
                    StrCpy $5 0
                ${ElseIf} $4 == 1
                ${AndIf} $1 != "${PUBLISHER}"
                    StrCpy $5 0
                ${EndIf}
            ${Next}
        ${EndIf}
        System::Free $2
    ${EndIf}
    StrCpy $0 $5
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; Takes an exe's identity (see Reach); gives 1 when a window of the program belongs to a
; process that runs that very file, or to one that cannot be asked, else 0.
!macro ExeRunsInAWindow prefix
Function ${prefix}ExeRunsInAWindow
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    StrCpy $4 0
    StrCpy $1 0
    ${Do}
        System::Call 'user32::FindWindowExW(p 0, p r1, p 0, p 0) p .r1'
        ${If} $1 == 0
            ${Break}
        ${EndIf}
        System::Call 'user32::GetClassNameW(p r1, w .r2, i 256) i .r3'
        ${If} $2 != "OrvaneBrowserWindow"
        ${AndIf} $2 != "OrvaneBrowserLoginWindow"
            ${Continue}
        ${EndIf}
        System::Call 'user32::GetWindowThreadProcessId(p r1, *i .r2)'
        System::Call 'kernel32::OpenProcess(i ${PROCESS_QUERY_LIMITED_INFORMATION}, i 0, i r2) p .r2'
        ${If} $2 == 0
            StrCpy $4 1
            ${Break}
        ${EndIf}
        System::Call 'kernel32::QueryFullProcessImageNameW(p r2, i 0, w .r3, *i ${NSIS_MAX_STRLEN}) i .r4'
        System::Call 'kernel32::CloseHandle(p r2)'
        ${If} $4 == 0
            StrCpy $4 1
            ${Break}
        ${EndIf}
        StrCpy $4 0
        Push $3
        Call ${prefix}Reach
        ${If} $ReachId == $0
            StrCpy $4 1
            ${Break}
        ${EndIf}
    ${Loop}
    StrCpy $0 $4
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro ExeRunsInAWindow ""
!insertmacro ExeRunsInAWindow "un."

; Takes a folder; returns once the exe in it runs in no other process, or quits with
; EXIT_RUNNING when the user cancels (at once under /S). Only that file counts: a window whose
; process runs it, or the file open for running, which Windows lets no one write, before it
; has a window. A copy run from elsewhere is not this install, and a read-only file or drive
; is no reason to wait: the folder check and the upgrade deal with those.
!macro WaitWhileRunning prefix
Function ${prefix}WaitWhileRunning
    Exch $0
    Push $1
    Push $2
    Push $3
    ${Do}
        Push "$0\${EXE}"
        Call ${prefix}Reach
        StrCpy $2 0
        ${If} $ReachId != ""
            Push $ReachId
            Call ${prefix}ExeRunsInAWindow
            Pop $2
        ${EndIf}
        ${If} $2 == 0
            System::Call 'kernel32::CreateFileW(w "$0\${EXE}", i ${GENERIC_WRITE}, i ${FILE_SHARE_ALL}, p 0, i ${OPEN_EXISTING}, i 0, p 0) p .r2 ?e'
            Pop $3
            ${If} $2 != -1
                System::Call 'kernel32::CloseHandle(p r2)'
                ${Break}
            ${ElseIf} $3 != ${ERROR_SHARING_VIOLATION}
            ${AndIf} $3 != ${ERROR_LOCK_VIOLATION}
                ${Break}
            ${EndIf}
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "${APP} is running. Close it, then click Retry.$\r$\n$\r$\nClick Cancel to stop; nothing will be changed." \
            /SD IDCANCEL IDRETRY retry
        SetErrorLevel ${EXIT_RUNNING}
        Quit
        retry:
    ${Loop}
    Pop $3
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro WaitWhileRunning ""
!insertmacro WaitWhileRunning "un."

; Takes two folders; gives 1 when they are one, 0 when not or when that cannot be told. A
; doubled "\", a short 8.3 name, a subst drive or a junction spell one folder many ways, so
; the answer comes from what is there, their identities (see Reach); nothing is written, and
; read-only media answer as any other.
!macro SameFolder prefix
Function ${prefix}SameFolder
    Exch $1
    Exch
    Exch $0
    Push $2
    StrCpy $2 1
    ${If} $0 != $1
        StrCpy $2 0
        Push $0
        Call ${prefix}Reach
        StrCpy $0 $ReachId
        Push $1
        Call ${prefix}Reach
        ${If} $0 != ""
        ${AndIf} $0 == $ReachId
            StrCpy $2 1
        ${EndIf}
    ${EndIf}
    StrCpy $1 $2
    Pop $2
    Pop $0
    Exch $1
FunctionEnd
!macroend
!insertmacro SameFolder ""
!insertmacro SameFolder "un."

; Takes a folder; gives 1 when a file can be made in it, else 0. The file has a name of its
; own, is deleted by the system when its handle closes, killed or not, and a leftover of a
; run that the system could not clean up goes with the next check. Wine's GetTempFileNameW
; names a file it could not create on a read-only drive, and NSIS's Delete shows on the
; progress page: neither is used.
!macro ProbeFolder prefix
Function ${prefix}ProbeFolder
    Exch $0
    Push $1
    StrCpy $0 "$0\${WRITE_CHECK}"
    System::Call 'kernel32::DeleteFileW(w r0)'
    System::Call 'kernel32::CreateFileW(w r0, i ${WRITE_AND_DELETE}, i 0, p 0, i ${CREATE_ALWAYS}, i ${DELETE_ON_CLOSE}, p 0) p .r1'
    StrCpy $0 0
    ${If} $1 != -1
        System::Call 'kernel32::CloseHandle(p r1)'
        StrCpy $0 1
    ${EndIf}
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro ProbeFolder ""
!insertmacro ProbeFolder "un."

; Takes a file; gives 1 when another process has it open so that it cannot be moved or
; deleted, else 0.
!macro IsHeld prefix
Function ${prefix}IsHeld
    Exch $0
    Push $1
    System::Call 'kernel32::CreateFileW(w r0, i ${DELETE}, i ${FILE_SHARE_ALL}, p 0, i ${OPEN_EXISTING}, i ${OPEN_AS_IS}, p 0) p .r0 ?e'
    Pop $1
    ${If} $0 != -1
        System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    StrCpy $0 0
    ${If} $1 == ${ERROR_SHARING_VIOLATION}
    ${OrIf} $1 == ${ERROR_LOCK_VIOLATION}
        StrCpy $0 1
    ${EndIf}
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro IsHeld ""
!insertmacro IsHeld "un."

Var held            ; what NoteHeldFiles found held, a line each
!macro NoteHeldFile prefix item
    Push "$INSTDIR\${item}"
    Call ${prefix}IsHeld
    Pop $0
    ${If} $0 == 1
        StrCpy $held "$held$\r$\n    ${item}"
    ${EndIf}
!macroend
!macro NoteHeldFile_ item
    !insertmacro NoteHeldFile "" "${item}"
!macroend
!macro NoteHeldFile_un. item
    !insertmacro NoteHeldFile "un." "${item}"
!macroend

; Sets held to the program's files in $INSTDIR that another process holds, a line each; ""
; when none is. Both the upgrade and the uninstall check every file before they move or
; delete any.
!macro NoteHeldFiles prefix
Function ${prefix}NoteHeldFiles
    Push $0
    StrCpy $held ""
    !insertmacro EACH_STAGED_FILE NoteHeldFile_${prefix}
    Pop $0
FunctionEnd
!macroend
!insertmacro NoteHeldFiles ""
!insertmacro NoteHeldFiles "un."

; Gives the install entry's folder when it is one to use: a full path ("X:\..." or "\\..."),
; without a trailing "\" unless it is a drive's root; "" otherwise.
!macro RegisteredFolder prefix
Function ${prefix}RegisteredFolder
    Push $0
    Push $1
    Push $2
    ReadRegStr $0 HKCU "${UNINST_KEY}" "InstallLocation"
    StrCpy $1 $0 2 1
    StrCpy $2 $0 2
    ${If} $1 != ":\"
    ${AndIf} $2 != "\\"
        StrCpy $0 ""
    ${EndIf}
    ${Do}
        StrLen $1 $0
        StrCpy $2 $0 1 -1
        ${If} $1 <= 3
        ${OrIf} $2 != "\"
            ${Break}
        ${EndIf}
        StrCpy $0 $0 -1
    ${Loop}
    Pop $2
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro RegisteredFolder ""
!insertmacro RegisteredFolder "un."
