; The per-user Windows setup of OrvaneBrowser. cmake/setup/make-setup.cmake compiles it over
; the package's staged files, with these defines:
;   VERSION, OUTFILE, ICON
;   TEXTS      an include that defines PUBLISHER and COPYRIGHT, from the exe's version block
;   FILES      an include with one `File` line per staged file
;   UNFILES    an include that deletes each staged file, and the folders they leave empty
;   STAGED_FILES    the staged files' paths, "|"-separated (a character no file name holds)
;   ESTIMATED_SIZE  their size in KiB, for "Installed apps"
;   UNINST_FINALIZE  (optional) a command that signs the uninstaller in place ("%1")
;
; One folder per install: the first install chooses it, and every later setup upgrades the
; copy there until it is uninstalled. Which folder is which is decided by what is in it, never
; by how its name is spelt. An upgrade sets the files it replaces aside in a folder of its own
; run inside the install folder, and gives them back if it fails.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true
AllowSkipFiles off

!include /CHARSET=UTF8 "${TEXTS}"
!include MUI2.nsh
!include LogicLib.nsh
!include WinVer.nsh
!include FileFunc.nsh
!include Sections.nsh

!define APP OrvaneBrowser
!define EXE OrvaneBrowser.exe
!define UNINSTALLER Uninstall.exe
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
; The web view keeps its data beside the exe, because the program names no data folder.
!define WEB_DATA "${EXE}.WebView2"
; Every file this version puts in the install folder.
!define ITEMS "${STAGED_FILES}|${UNINSTALLER}"
; An upgrade's folder for the files it replaces: "${ASIDE}.N", N the lowest number free.
!define ASIDE "${APP}.earlier"
; Exit codes, as the README gives them to packagers. 1 and 2 are NSIS's own for a cancel and an
; abort; 3 means refused before anything was touched.
!define EXIT_FAILED 2
!define EXIT_REFUSED 3
; CreateFileW's, and the errors that say another process has the file open.
!define GENERIC_WRITE 0x40000000
!define FILE_SHARE_ALL 7
!define OPEN_EXISTING 3
!define ERROR_SHARING_VIOLATION 32
!define ERROR_LOCK_VIOLATION 33
!define ERROR_ALREADY_EXISTS 183

!ifdef UNINST_FINALIZE
!uninstfinalize '${UNINST_FINALIZE}' = 0
!endif
; Signed copies of NSIS's plugins, which the setup and the uninstaller unpack and load; a
; folder added here wins over NSIS's own for a plugin of the same name.
!ifdef SIGNED_PLUGINS
!addplugindir /amd64-unicode "${SIGNED_PLUGINS}"
!endif

Name "${APP}"
OutFile "${OUTFILE}"
; Only for the name that Browse on the folder page appends to the folder picked (what follows
; the last "\"). .onInit chooses the folder itself, and knows a /D= by its being a full path.
InstallDir "\${APP}"
BrandingText "${APP} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${APP}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP} Setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFolderPageOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

Var installed_dir   ; the registered folder while it holds the program, else ""
Var previous_files  ; the files the copy in $INSTDIR came with, as STAGED_FILES lists them
Var upgrade         ; 1 when $INSTDIR holds a copy of the program, which this setup replaces
Var aside           ; this run's folder for the files it replaces, "" until made
Var writing         ; 1 once every one of them is set aside and the new files are being written
Var made_dirs       ; "|"-separated, the deepest first: the folders this run made
Var desktop_was_ours  ; 1 when the desktop shortcut there was made by an earlier setup
Var start_menu_was_there
Var desktop_was_there
Var start_menu_made ; 1 once this setup has written the shortcut
Var desktop_made
Var step            ; what failed, for the message when the setup stops

; Takes the first item of the "|"-separated list $R0 into $R1.
!macro NextListItem prefix
Function ${prefix}NextListItem
    StrCpy $R1 ""
    ${DoWhile} $R0 != ""
        StrCpy $R2 $R0 1
        StrCpy $R0 $R0 "" 1
        ${If} $R2 == "|"
            ${Break}
        ${EndIf}
        StrCpy $R1 "$R1$R2"
    ${Loop}
FunctionEnd
!macroend
!insertmacro NextListItem ""

; Waits until the exe in the folder on the stack is closed, or quits with EXIT_REFUSED. Only a
; sharing violation means it runs: a read-only file or drive is no reason to wait, and the
; folder check and the upgrade deal with those.
!macro WaitWhileRunning prefix
Function ${prefix}WaitWhileRunning
    Exch $R0
    ${Do}
        FindWindow $0 "OrvaneBrowserWindow"
        FindWindow $1 "OrvaneBrowserLoginWindow"
        ${If} $0 == 0
        ${AndIf} $1 == 0
            ; A running exe cannot be opened for writing on Windows, even without a window yet.
            System::Call 'kernel32::CreateFileW(w "$R0\${EXE}", i ${GENERIC_WRITE}, i ${FILE_SHARE_ALL}, p 0, i ${OPEN_EXISTING}, i 0, p 0) p .r2 ?e'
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
        SetErrorLevel ${EXIT_REFUSED}
        Quit
        retry:
    ${Loop}
    Pop $R0
FunctionEnd
!macroend
!insertmacro WaitWhileRunning ""
!insertmacro WaitWhileRunning "un."

; $R2 is 1 when the folders $R0 and $R1 are one, 0 when not or when that cannot be told. A
; doubled "\", a short 8.3 name, a subst drive or a junction spell one folder many ways, so
; the answer comes from what is there: a file made in one is looked for through the other,
; and must be gone from it once deleted. Nothing is left behind.
!macro SameFolder prefix
Function ${prefix}SameFolder
    StrCpy $R2 1
    ${If} $R0 == $R1
        Return
    ${EndIf}
    StrCpy $R2 0
    ${IfNot} ${FileExists} "$R0\*.*"
    ${OrIfNot} ${FileExists} "$R1\*.*"
        Return
    ${EndIf}
    Push $R0
    Push $R1
    Call ${prefix}SeenThrough
    ${If} $R2 == ""
        Push $R1
        Push $R0
        Call ${prefix}SeenThrough
    ${EndIf}
    ${If} $R2 == ""
        StrCpy $R2 0
    ${EndIf}
FunctionEnd

; Takes from the stack a folder to make a file in and, on top, one to look through; $R2 is 1
; when the file shows through the second and goes with it, 0 when not, "" when no file could
; be made.
Function ${prefix}SeenThrough
    Exch $1
    Exch
    Exch $0
    Push $2
    Push $3
    StrCpy $R2 ""
    ClearErrors
    GetTempFileName $2 $0
    ${GetFileName} $2 $3
    ; Elsewhere when $0 takes no file; on a read-only drive Wine names one it did not make.
    ${IfNot} ${Errors}
    ${AndIf} $3 != ""
    ${AndIf} ${FileExists} "$0\$3"
        StrCpy $R2 0
        ${If} ${FileExists} "$1\$3"
            StrCpy $R2 1
        ${EndIf}
        Delete $2
        ${If} ${FileExists} "$1\$3"
            StrCpy $R2 0
        ${EndIf}
    ${ElseIf} $2 != ""
        Delete $2
    ${EndIf}
    Pop $3
    Pop $2
    Pop $0
    Pop $1
FunctionEnd
!macroend
!insertmacro SameFolder ""
!insertmacro SameFolder "un."

; $R2 is 1 when a file can be made and deleted in $INSTDIR, else 0; no file is left behind.
!macro ProbeFolder prefix
Function ${prefix}ProbeFolder
    StrCpy $R2 0
    ClearErrors
    GetTempFileName $1 $INSTDIR
    ${GetFileName} $1 $2
    ; Wine names a file it could not create on a read-only drive, without an error.
    ${IfNot} ${Errors}
    ${AndIf} $2 != ""
    ${AndIf} ${FileExists} "$INSTDIR\$2"
        Delete $1
        ${IfNot} ${FileExists} $1
            StrCpy $R2 1
        ${EndIf}
    ${ElseIf} $1 != ""
        Delete $1
    ${EndIf}
FunctionEnd
!macroend
!insertmacro ProbeFolder ""
!insertmacro ProbeFolder "un."

; The install entry's folder in $0 when it is one to use: a full path ("X:\..." or "\\..."),
; without a trailing "\" unless it is a drive's root; "" otherwise.
!macro RegisteredFolder prefix
Function ${prefix}RegisteredFolder
    ReadRegStr $0 HKCU "${UNINST_KEY}" "InstallLocation"
    StrCpy $1 $0 2 1
    StrCpy $2 $0 2
    ${If} $1 != ":\"
    ${AndIf} $2 != "\\"
        StrCpy $0 ""
        Return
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
FunctionEnd
!macroend
!insertmacro RegisteredFolder ""
!insertmacro RegisteredFolder "un."

; $R2 is 1 when the folder $R0 holds a copy of the program: its exe, or the files an upgrade
; that was cut short had set aside.
Function HoldsTheProgram
    StrCpy $R2 1
    ${If} ${FileExists} "$R0\${EXE}"
    ${AndIfNot} ${FileExists} "$R0\${EXE}\*.*"
        Return
    ${EndIf}
    ; A run that was cut short left at least the first of them.
    ${IfNot} ${FileExists} "$R0\${ASIDE}.1\*.*"
        StrCpy $R2 0
    ${EndIf}
FunctionEnd

; The runtime's version, from the places Microsoft's documentation names; "" when absent.
Function WebView2Version
    StrCpy $0 ""
    ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
    ${If} $0 == ""
    ${OrIf} $0 == "0.0.0.0"
        ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
    ${EndIf}
    ${If} $0 == ""
    ${OrIf} $0 == "0.0.0.0"
        ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
    ${EndIf}
    ${If} $0 == "0.0.0.0"
        StrCpy $0 ""
    ${EndIf}
FunctionEnd

; The new copy is written whole (files, uninstaller, shortcuts) before anything of the copy it
; replaces goes, so that a failure on the way leaves the user the working one.
Section "!${APP}" SecProgram
    SectionIn RO
    ; Here, not in .onInit: the folder page may have chosen another folder since.
    StrCpy $R0 $INSTDIR
    Call HoldsTheProgram
    StrCpy $upgrade $R2
    ${If} $upgrade == 0
        Call RefuseFilesOfOurNames
    ${EndIf}
    Call RefuseUnwritableFolder
    ${If} $upgrade == 1
        Push $INSTDIR
        Call WaitWhileRunning
        StrCpy $step "The installed files in $INSTDIR could not be set aside."
        Call SetAside
    ${EndIf}
    StrCpy $writing 1
    StrCpy $step "Its files could not be written to $INSTDIR."
    SetOutPath "$INSTDIR"
    !include "${FILES}"
    StrCpy $step "Its uninstaller could not be written to $INSTDIR."
    ClearErrors
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    ${If} ${Errors}
        Abort $step
    ${EndIf}
    StrCpy $start_menu_was_there 0
    ${If} ${FileExists} "$SMPROGRAMS\${APP}.lnk"
        StrCpy $start_menu_was_there 1
    ${EndIf}
    StrCpy $step "Its Start menu shortcut could not be made."
    StrCpy $start_menu_made 1
    ClearErrors
    CreateShortCut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
    ${If} ${Errors}
        Abort $step
    ${EndIf}
SectionEnd

Section "Desktop shortcut" SecDesktop
    StrCpy $step "Its desktop shortcut could not be made."
    SetOutPath "$INSTDIR"
    StrCpy $desktop_made 1
    ClearErrors
    CreateShortCut "$DESKTOP\${APP}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
    ${If} ${Errors}
        Abort $step
    ${EndIf}
SectionEnd

; The new copy is complete: what it replaces goes, this run's set-aside files and those of any
; earlier run that was cut short. The file list in the entry is written after this, so that a
; setup stopped here leaves a list that still names what is to be removed.
Section "-Removal of what the new copy replaces"
    SetOutPath "$TEMP"
    ${If} $upgrade == 1
        Call RemoveDroppedFiles
        Call RemoveSetAsideFolders
    ${EndIf}
    ; Unticked on this run: the shortcut an earlier setup made goes.
    ${IfNot} ${SectionIsSelected} ${SecDesktop}
    ${AndIf} $desktop_was_ours == 1
        Delete "$DESKTOP\${APP}.lnk"
    ${EndIf}
SectionEnd

Section "-Entry in Installed apps"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${APP}"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
    ; The program's own files: the web view's data in the folder is the user's.
    WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" ${ESTIMATED_SIZE}
    WriteRegStr HKCU "${UNINST_KEY}" "InstalledFiles" "${STAGED_FILES}"
    ${If} ${SectionIsSelected} ${SecDesktop}
        WriteRegDWORD HKCU "${UNINST_KEY}" "DesktopShortcut" 1
    ${Else}
        WriteRegDWORD HKCU "${UNINST_KEY}" "DesktopShortcut" 0
    ${EndIf}
SectionEnd

Section "-WebView2 Runtime check"
    Call WebView2Version
    ${If} $0 == ""
        MessageBox MB_YESNO|MB_ICONINFORMATION \
            "${APP} needs the Microsoft Edge WebView2 Runtime to show web pages, and it is not installed on this computer.$\r$\n$\r$\nGet Microsoft's Evergreen WebView2 Runtime from its download page:$\r$\n${WEBVIEW2_PAGE}$\r$\n$\r$\nOpen the download page now?" \
            /SD IDNO IDNO done
        ExecShell "open" "${WEBVIEW2_PAGE}"
        done:
    ${EndIf}
SectionEnd

Function .onInit
    SetShellVarContext current
    ; The setup is a 64-bit program: 32-bit Windows refuses it before this runs.
    ${IfNot} ${AtLeastWin10}
        MessageBox MB_OK|MB_ICONSTOP "${APP} needs 64-bit Windows 10 or Windows 11. Nothing was installed." /SD IDOK
        SetErrorLevel ${EXIT_REFUSED}
        Quit
    ${EndIf}
    ; Held until this process ends; the uninstaller takes it too.
    System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${APP}Setup") p .r0 ?e'
    Pop $1
    ${If} $1 == ${ERROR_ALREADY_EXISTS}
        MessageBox MB_OK|MB_ICONSTOP "Another ${APP} setup is running. Finish it first. Nothing was changed." /SD IDOK
        SetErrorLevel ${EXIT_REFUSED}
        Quit
    ${EndIf}
    Call ChooseFolder
    ; An install from before the list was kept holds the files this version installs.
    StrCpy $previous_files "${STAGED_FILES}"
    ${If} $installed_dir != ""
        ReadRegStr $0 HKCU "${UNINST_KEY}" "InstalledFiles"
        ${If} $0 != ""
            StrCpy $previous_files $0
        ${EndIf}
    ${EndIf}
    Call ChooseDesktopShortcut
FunctionEnd

; A registered folder that still holds the program is where this setup installs: a /D= naming
; another is refused. Without one, /D= or the per-user default.
Function ChooseFolder
    ${If} $INSTDIR == "\${APP}"
        StrCpy $INSTDIR ""
    ${EndIf}
    StrCpy $installed_dir ""
    Call RegisteredFolder
    ${If} $0 != ""
        StrCpy $R0 $0
        Call HoldsTheProgram
        ${If} $R2 == 1
            StrCpy $installed_dir $0
        ${EndIf}
    ${EndIf}
    ${If} $installed_dir == ""
        ${If} $INSTDIR == ""
            StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${APP}"
        ${EndIf}
        Return
    ${EndIf}
    ${If} $INSTDIR != ""
        StrCpy $R0 $installed_dir
        StrCpy $R1 $INSTDIR
        Call SameFolder
        ${If} $R2 == 0
            MessageBox MB_OK|MB_ICONSTOP \
                "${APP} is installed in $installed_dir, and this setup updates it there.$\r$\n$\r$\nTo move it to $INSTDIR, first uninstall it (choosing whether to keep your data), then install it again in the new folder. Nothing was changed." \
                /SD IDOK
            SetErrorLevel ${EXIT_REFUSED}
            Quit
        ${EndIf}
    ${EndIf}
    StrCpy $INSTDIR $installed_dir
FunctionEnd

; The desktop shortcut stays as the user left it: not ticked when it was unticked at the last
; install or deleted since, so that an upgrade, silent too, never brings it back. The first
; setups kept no choice and made the shortcut unless unticked.
Function ChooseDesktopShortcut
    StrCpy $desktop_was_there 0
    ${If} ${FileExists} "$DESKTOP\${APP}.lnk"
        StrCpy $desktop_was_there 1
    ${EndIf}
    StrCpy $desktop_was_ours 0
    ${If} $installed_dir == ""
        Return
    ${EndIf}
    ClearErrors
    ReadRegDWORD $0 HKCU "${UNINST_KEY}" "DesktopShortcut"
    ${If} ${Errors}
        StrCpy $0 1
    ${EndIf}
    ${If} $0 != 0
    ${AndIf} $desktop_was_there == 1
        StrCpy $desktop_was_ours 1
    ${Else}
        !insertmacro UnselectSection ${SecDesktop}
    ${EndIf}
FunctionEnd

Function SkipFolderPageOnUpgrade
    ${If} $installed_dir != ""
        Abort
    ${EndIf}
FunctionEnd

; A first install writes no file over one it did not put there: a folder that holds files of
; the program's names but not the program is refused, naming them.
Function RefuseFilesOfOurNames
    StrCpy $R0 "${ITEMS}"
    StrCpy $R3 ""
    ${Do}
        Call NextListItem
        ${If} ${FileExists} "$INSTDIR\$R1"
            StrCpy $R3 "$R3$\r$\n    $R1"
        ${EndIf}
    ${LoopUntil} $R0 == ""
    ${If} $R3 != ""
        MessageBox MB_OK|MB_ICONSTOP \
            "${APP} cannot be installed in $INSTDIR, because that folder already holds files of the names it installs:$R3$\r$\n$\r$\nChoose another folder, or move those files. Nothing was changed." \
            /SD IDOK
        SetErrorLevel ${EXIT_REFUSED}
        Quit
    ${EndIf}
FunctionEnd

; Makes the folders that are missing and writes and deletes a file in $INSTDIR itself; refused,
; the setup removes the folders it made and quits, having changed nothing.
Function RefuseUnwritableFolder
    StrCpy $made_dirs ""
    StrCpy $0 $INSTDIR
    ${DoUntil} ${FileExists} "$0\*.*"
        StrCpy $made_dirs "$made_dirs|$0"
        ${GetParent} $0 $0
    ${LoopUntil} $0 == ""
    ClearErrors
    CreateDirectory $INSTDIR
    ${IfNot} ${Errors}
        Call ProbeFolder
        ${If} $R2 == 1
            Return
        ${EndIf}
    ${EndIf}
    Call RemoveMadeFolders
    MessageBox MB_OK|MB_ICONSTOP "${APP} cannot be installed in $INSTDIR, because you cannot write there. Nothing was changed." /SD IDOK
    SetErrorLevel ${EXIT_REFUSED}
    Quit
FunctionEnd

Function RemoveMadeFolders
    StrCpy $R0 $made_dirs
    ${Do}
        Call NextListItem
        ${If} $R1 != ""
            RMDir $R1
        ${EndIf}
    ${LoopUntil} $R0 == ""
FunctionEnd

; Moves every file of this version's names that $INSTDIR holds into a folder made fresh for
; this run, in the same folder so that each move is a rename. A rename takes read-only files as
; they are, and NSIS's Delete, RMDir /r and File clear the attribute before they act.
Function SetAside
    StrCpy $0 1
    ${DoWhile} ${FileExists} "$INSTDIR\${ASIDE}.$0"
        IntOp $0 $0 + 1
    ${Loop}
    ClearErrors
    CreateDirectory "$INSTDIR\${ASIDE}.$0"
    ${If} ${Errors}
        Abort $step
    ${EndIf}
    StrCpy $aside "$INSTDIR\${ASIDE}.$0"
    StrCpy $R0 "${ITEMS}"
    ${Do}
        Call NextListItem
        ${IfNot} ${FileExists} "$INSTDIR\$R1"
            ${Continue}
        ${EndIf}
        ${GetParent} "$aside\$R1" $R2
        CreateDirectory $R2
        ClearErrors
        Rename "$INSTDIR\$R1" "$aside\$R1"
        ${If} ${Errors}
            Abort $step
        ${EndIf}
    ${LoopUntil} $R0 == ""
FunctionEnd

; A failure before the new copy was complete: what this run wrote goes, and what it set aside
; comes back, each step checked. $R3 is 1 when all went back.
Function GiveBack
    StrCpy $R3 1
    StrCpy $R0 "${ITEMS}"
    ${Do}
        Call NextListItem
        ${If} $writing == 1
            ClearErrors
            Delete "$INSTDIR\$R1"
            ${If} ${Errors}
                StrCpy $R3 0
            ${EndIf}
        ${EndIf}
        ${If} $aside != ""
        ${AndIf} ${FileExists} "$aside\$R1"
            ClearErrors
            Rename "$aside\$R1" "$INSTDIR\$R1"
            ${If} ${Errors}
                StrCpy $R3 0
            ${EndIf}
        ${EndIf}
        StrCpy $R4 $R0
        StrCpy $R5 "$INSTDIR\$R1"
        Call RemoveEmptyParents
        StrCpy $R0 $R4
    ${LoopUntil} $R0 == ""
    ${If} $aside != ""
    ${AndIf} $R3 == 1
        RMDir /r $aside
    ${EndIf}
FunctionEnd

; Removes the folders above the file $R5 that are left empty, up to $INSTDIR.
Function RemoveEmptyParents
    ${Do}
        ${GetParent} $R5 $R5
        ${If} $R5 == $INSTDIR
        ${OrIf} $R5 == ""
            ${Break}
        ${EndIf}
        RMDir $R5
    ${Loop}
FunctionEnd

; $R2 is 1 when the list item $R1, read from the registry, names a file inside $INSTDIR and
; only that one: relative, no "..", no drive or stream (":"), no wildcard, no leading "\" or
; "/", and no trailing dot or space, which Windows would drop.
Function SafeItem
    StrCpy $R2 0
    StrCpy $0 $R1 1
    StrCpy $1 $R1 "" -1
    ${If} $R1 == ""
    ${OrIf} $0 == "\"
    ${OrIf} $0 == "/"
    ${OrIf} $1 == "."
    ${OrIf} $1 == " "
        Return
    ${EndIf}
    StrLen $1 $R1
    StrCpy $2 0
    ${DoWhile} $2 < $1
        StrCpy $0 $R1 1 $2
        ${If} $0 == ":"
        ${OrIf} $0 == "*"
        ${OrIf} $0 == "?"
        ${OrIf} $0 == "<"
        ${OrIf} $0 == ">"
        ${OrIf} $0 == '"'
            Return
        ${EndIf}
        StrCpy $0 $R1 2 $2
        ${If} $0 == ".."
            Return
        ${EndIf}
        IntOp $2 $2 + 1
    ${Loop}
    StrCpy $R2 1
FunctionEnd

; Deletes the files the replaced copy came with that this version does not install, with the
; folders they leave empty. Items that fail SafeItem are skipped.
Function RemoveDroppedFiles
    StrCpy $R0 $previous_files
    ${Do}
        Call NextListItem
        Call SafeItem
        ${If} $R2 == 0
            ${Continue}
        ${EndIf}
        StrCpy $R4 "|${ITEMS}|"
        StrCpy $R5 "|$R1|"
        Call Contains
        ${If} $R6 == 1
            ${Continue}
        ${EndIf}
        ; Files only: Delete passes over a folder of that name.
        Delete "$INSTDIR\$R1"
        StrCpy $R4 $R0
        StrCpy $R5 "$INSTDIR\$R1"
        Call RemoveEmptyParents
        StrCpy $R0 $R4
    ${LoopUntil} $R0 == ""
FunctionEnd

; This run's set-aside folder and those of runs that were cut short: "${ASIDE}.N" folders.
Function RemoveSetAsideFolders
    StrLen $4 "${ASIDE}."
    FindFirst $0 $1 "$INSTDIR\${ASIDE}.*"
    ${DoWhile} $1 != ""
        StrCpy $2 $1 "" $4
        IntOp $3 $2 + 0
        ${If} "${ASIDE}.$3" == $1
        ${AndIf} $3 > 0
        ${AndIf} ${FileExists} "$INSTDIR\$1\*.*"
            RMDir /r "$INSTDIR\$1"
        ${EndIf}
        FindNext $0 $1
    ${Loop}
    FindClose $0
FunctionEnd

; $R6 is 1 when $R4 holds $R5, ignoring case as Windows does for paths, else 0.
Function Contains
    StrLen $R7 $R5
    StrCpy $R8 0
    StrCpy $R6 0
    ${Do}
        StrCpy $R9 $R4 $R7 $R8
        ${If} $R9 == $R5
            StrCpy $R6 1
            ${Break}
        ${EndIf}
        IntOp $R8 $R8 + 1
    ${LoopUntil} $R9 == ""
FunctionEnd

Function .onInstFailed
    SetOutPath "$TEMP"
    Call GiveBack
    Call RemoveMadeFolders
    ${If} $start_menu_made == 1
    ${AndIf} $start_menu_was_there == 0
        Delete "$SMPROGRAMS\${APP}.lnk"
    ${EndIf}
    ${If} $desktop_made == 1
    ${AndIf} $desktop_was_there == 0
        Delete "$DESKTOP\${APP}.lnk"
    ${EndIf}
    StrCpy $0 ""
    ${If} $R3 == 0
    ${AndIf} $aside != ""
        StrCpy $0 "$\r$\n$\r$\nThe files of the installed version could not all be put back. They are in $aside."
    ${EndIf}
    MessageBox MB_OK|MB_ICONSTOP "${APP} was not installed. $step$0" /SD IDOK
    SetErrorLevel ${EXIT_FAILED}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "The program, Microsoft's WebView2 loader and a Start menu shortcut."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "A shortcut to ${APP} on your desktop."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Var registered      ; 1 when this uninstaller's folder is the one the entry names

Function un.onInit
    SetShellVarContext current
    System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${APP}Setup") p .r0 ?e'
    Pop $1
    ${If} $1 == ${ERROR_ALREADY_EXISTS}
        MessageBox MB_OK|MB_ICONSTOP "An ${APP} setup is running. Let it finish, then uninstall. Nothing was removed." /SD IDOK
        SetErrorLevel ${EXIT_REFUSED}
        Quit
    ${EndIf}
FunctionEnd

; A copy of the uninstaller elsewhere removes its own folder's files; the entry, the shortcuts
; and the saved sign-in belong to the registered copy.
Section "Uninstall"
    ; Unable to delete the files, it would still take the entry and the shortcuts away.
    Call un.ProbeFolder
    ${If} $R2 == 0
        MessageBox MB_OK|MB_ICONSTOP "${APP} cannot be removed from $INSTDIR, because you cannot write there. Nothing was removed." /SD IDOK
        SetErrorLevel ${EXIT_REFUSED}
        Quit
    ${EndIf}
    Push $INSTDIR
    Call un.WaitWhileRunning
    StrCpy $registered 0
    Call un.RegisteredFolder
    ${If} $0 != ""
        StrCpy $R0 $0
        StrCpy $R1 $INSTDIR
        Call un.SameFolder
        StrCpy $registered $R2
    ${EndIf}
    !include "${UNFILES}"
    Delete "$INSTDIR\${UNINSTALLER}"
    ${If} $registered == 1
        Delete "$SMPROGRAMS\${APP}.lnk"
        Delete "$DESKTOP\${APP}.lnk"
        DeleteRegKey HKCU "${UNINST_KEY}"
    ${EndIf}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
        "Also remove your ${APP} data?$\r$\n$\r$\nThat is your saved sign-in and the web pages' data (cookies, history and cache). Click No to keep them for a later install." \
        /SD IDNO IDNO keep
    RMDir /r "$INSTDIR\${WEB_DATA}"
    ${If} $registered == 1
        Delete "$APPDATA\${APP}\token.txt"
        Delete "$APPDATA\${APP}\token.txt.new"
        ; What a save cut short leaves of the token store's GetTempFileNameW files.
        Delete "$APPDATA\${APP}\tok*.tmp"
        RMDir "$APPDATA\${APP}"
    ${EndIf}
    keep:
    RMDir "$INSTDIR"
SectionEnd
