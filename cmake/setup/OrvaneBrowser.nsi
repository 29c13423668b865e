; The per-user Windows setup of OrvaneBrowser. cmake/setup/make-setup.cmake compiles it over
; the package's staged files, with these defines:
;   VERSION, OUTFILE, ICON
;   TEXTS      an include that defines PUBLISHER and COPYRIGHT, from the exe's version block
;   FILES      an include with one `File` line per staged file
;   UNFILES    an include with one `Delete` line per staged file
;   STAGED_FILES    the staged files' paths, "|"-separated (a character no file name holds)
;   ESTIMATED_SIZE  their size in KiB, for "Installed apps"
;   UNINST_FINALIZE  (optional) a command that signs the uninstaller in place ("%1")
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
; Exit codes, as the README gives them to packagers. 1 and 2 are NSIS's own for a cancel and an
; abort; 3 means refused before anything was touched.
!define EXIT_FAILED 2
!define EXIT_REFUSED 3

!ifdef UNINST_FINALIZE
!uninstfinalize '${UNINST_FINALIZE}' = 0
!endif

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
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
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

Var previous_dir    ; the registered install's folder, "" when there is none
Var previous_files  ; the files it installed, as STAGED_FILES lists them
Var moving          ; 1 when this setup installs into another folder than that one
Var copy_was_here   ; 1 when $INSTDIR held the program before
Var set_aside       ; 1 once that copy's files are renamed to NAME.previous
Var writing         ; 1 once every one of them is set aside and the new files are being written
Var web_data_moved  ; "", "renamed" or "copied"
Var desktop_was_ours  ; 1 when the desktop shortcut there was made by an earlier setup
Var start_menu_was_there
Var desktop_was_there
Var start_menu_made ; 1 once this setup has written the shortcut
Var desktop_made
Var step            ; what failed, for the message when the setup stops

; Points a shortcut this setup overwrote back at the copy it replaced, or deletes one it added.
!macro GiveShortcutBack link made was_there
    ${If} ${made} == 1
    ${AndIf} ${was_there} == 0
        Delete "${link}"
    ${ElseIf} ${made} == 1
    ${AndIf} $moving == 1
        SetOutPath "$previous_dir"
        CreateShortCut "${link}" "$previous_dir\${EXE}" "" "$previous_dir\${EXE}" 0
        SetOutPath "$TEMP"
    ${EndIf}
!macroend

!macro WaitWhileRunning prefix
; Takes the folder of the exe to look for from the stack.
Function ${prefix}WaitWhileRunning
    Exch $R0
    ${Do}
        FindWindow $0 "OrvaneBrowserWindow"
        FindWindow $1 "OrvaneBrowserLoginWindow"
        ${If} $0 == 0
        ${AndIf} $1 == 0
            ${IfNot} ${FileExists} "$R0\${EXE}"
                ${Break}
            ${EndIf}
            ; A running exe cannot be opened for writing on Windows, even without a window yet.
            ClearErrors
            FileOpen $2 "$R0\${EXE}" a
            ${IfNot} ${Errors}
                FileClose $2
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

; The new copy is written whole (files, uninstaller, web data, shortcuts, entry) before anything
; of the copy it replaces goes, so that a failure on the way leaves the user the working one.
Section "!${APP}" SecProgram
    SectionIn RO
    Call RefuseUnwritableFolder
    StrCpy $moving 0
    ${If} $previous_dir != ""
    ${AndIf} $previous_dir != $INSTDIR
        StrCpy $moving 1
    ${EndIf}
    StrCpy $copy_was_here 0
    ${If} ${FileExists} "$INSTDIR\${EXE}"
        StrCpy $copy_was_here 1
    ${EndIf}
    Push $INSTDIR
    Call WaitWhileRunning
    ${If} $moving == 1
        Push $previous_dir
        Call WaitWhileRunning
    ${EndIf}

    StrCpy $set_aside 0
    StrCpy $writing 0
    ${If} $copy_was_here == 1
        StrCpy $step "The installed files in $INSTDIR could not be set aside."
        StrCpy $R9 "aside"
        Call PreviousFiles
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
    ${If} $moving == 1
        Call MoveWebData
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

Section "-Removal of what the new copy replaces"
    ${If} $set_aside == 1
        StrCpy $R9 "drop"
        Call PreviousFiles
    ${EndIf}
    ${If} $moving == 1
        StrCpy $R0 $previous_files
        StrCpy $R3 $previous_dir
        Call RemoveListedFiles
        Delete "$previous_dir\${UNINSTALLER}"
        ${If} $web_data_moved == "copied"
            RMDir /r "$previous_dir\${WEB_DATA}"
        ${EndIf}
        RMDir "$previous_dir"
    ${ElseIf} $previous_dir != ""
        StrCpy $R0 $previous_files
        StrCpy $R3 $INSTDIR
        Call RemoveListedFiles
    ${EndIf}
    ; Unticked on this run: the shortcut an earlier setup made goes.
    ${IfNot} ${SectionIsSelected} ${SecDesktop}
    ${AndIf} $desktop_was_ours == 1
        Delete "$DESKTOP\${APP}.lnk"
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
    ; Held until this process ends; 183 is ERROR_ALREADY_EXISTS.
    System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${APP}Setup") p .r0 ?e'
    Pop $1
    ${If} $1 == 183
        MessageBox MB_OK|MB_ICONSTOP "Another ${APP} setup is running. Finish it first. Nothing was changed." /SD IDOK
        SetErrorLevel ${EXIT_REFUSED}
        Quit
    ${EndIf}
    ReadRegStr $previous_dir HKCU "${UNINST_KEY}" "InstallLocation"
    ReadRegStr $previous_files HKCU "${UNINST_KEY}" "InstalledFiles"
    ; An install from before the list was kept holds the files this version installs.
    ${If} $previous_files == ""
        StrCpy $previous_files "${STAGED_FILES}"
    ${EndIf}
    ; The desktop shortcut stays as the user left it: not ticked when it was unticked at the
    ; last install or deleted since, so that an upgrade, silent too, never brings it back.
    StrCpy $desktop_was_there 0
    ${If} ${FileExists} "$DESKTOP\${APP}.lnk"
        StrCpy $desktop_was_there 1
    ${EndIf}
    StrCpy $desktop_was_ours 0
    ${If} $previous_dir != ""
        ReadRegDWORD $0 HKCU "${UNINST_KEY}" "DesktopShortcut"
        ${If} $0 != 0
        ${AndIf} $desktop_was_there == 1
            StrCpy $desktop_was_ours 1
        ${Else}
            !insertmacro UnselectSection ${SecDesktop}
        ${EndIf}
    ${EndIf}
FunctionEnd

; Installs, moves and upgrades are refused before anything is touched when the folder, or its
; nearest existing parent for a folder still to be made, takes no new file.
Function RefuseUnwritableFolder
    StrCpy $0 $INSTDIR
    ${DoUntil} ${FileExists} "$0\*.*"
        ${GetParent} $0 $1
        ${If} $1 == ""
            ${Break}
        ${EndIf}
        StrCpy $0 $1
    ${Loop}
    ; "R:" alone would name the drive's current folder.
    StrCpy $1 $0 "" -1
    ${If} $1 == ":"
        StrCpy $0 "$0\"
    ${EndIf}
    ClearErrors
    GetTempFileName $1 $0
    ; Wine names a file it could not create on a read-only drive, without an error.
    ${IfNot} ${Errors}
    ${AndIf} ${FileExists} $1
        Delete $1
        ${IfNot} ${Errors}
            Return
        ${EndIf}
    ${EndIf}
    MessageBox MB_OK|MB_ICONSTOP "${APP} cannot be installed in $INSTDIR, because you cannot write there. Nothing was changed." /SD IDOK
    SetErrorLevel ${EXIT_REFUSED}
    Quit
FunctionEnd

; The web view's data (cookies, sign-ins) follows the program unless the new folder has its own.
Function MoveWebData
    StrCpy $web_data_moved ""
    ${IfNot} ${FileExists} "$previous_dir\${WEB_DATA}\*.*"
    ${OrIf} ${FileExists} "$INSTDIR\${WEB_DATA}\*.*"
        Return
    ${EndIf}
    StrCpy $step "Your web data could not be copied to $INSTDIR."
    ClearErrors
    Rename "$previous_dir\${WEB_DATA}" "$INSTDIR\${WEB_DATA}"
    ${IfNot} ${Errors}
        StrCpy $web_data_moved "renamed"
        Return
    ${EndIf}
    ; A folder cannot be renamed onto another volume: copy it, and delete the old one last.
    StrCpy $web_data_moved "copied"
    ClearErrors
    CopyFiles /SILENT "$previous_dir\${WEB_DATA}" "$INSTDIR"
    ${If} ${Errors}
        Abort $step
    ${EndIf}
FunctionEnd

; The copy in $INSTDIR that this one replaces, file by file over what this setup writes there.
; $R9 says what to do with each: "aside" renames an existing one to NAME.previous, so that an
; upgrade that fails part way (a full disk, a file held open) can give the copy back whole;
; "back" does that, deleting what this setup wrote in its place, and what it added once it
; was writing; "drop" deletes the NAME.previous files once the new copy is complete.
Function PreviousFiles
    StrCpy $R0 "${STAGED_FILES}|${UNINSTALLER}"
    ${Do}
        Call NextListItem
        StrCpy $R3 "$INSTDIR\$R1"
        ${If} $R1 == ""
            ${Continue}
        ${ElseIf} $R9 == "drop"
            Delete "$R3.previous"
        ${ElseIf} $R9 == "back"
            ${If} ${FileExists} "$R3.previous"
                Delete "$R3"
                Rename "$R3.previous" "$R3"
            ${ElseIf} $writing == 1
                Delete "$R3"
            ${EndIf}
        ${ElseIf} ${FileExists} "$R3"
            StrCpy $set_aside 1
            Delete "$R3.previous"
            ClearErrors
            Rename "$R3" "$R3.previous"
            ${If} ${Errors}
                Abort $step
            ${EndIf}
        ${EndIf}
    ${LoopUntil} $R0 == ""
FunctionEnd

; Deletes the files of the list $R0, relative to the folder $R3, with the folders they leave
; empty; in $INSTDIR it keeps those this version installs.
Function RemoveListedFiles
    ${Do}
        Call NextListItem
        ${If} $R1 == ""
            ${Continue}
        ${EndIf}
        ${If} $R3 == $INSTDIR
            StrCpy $R4 "|${STAGED_FILES}|"
            StrCpy $R5 "|$R1|"
            Call Contains
            ${If} $R6 == 1
                ${Continue}
            ${EndIf}
        ${EndIf}
        Delete "$R3\$R1"
        ${GetParent} "$R3\$R1" $R2
        ${DoWhile} $R2 != $R3
            ${If} $R2 == ""
                ${Break}
            ${EndIf}
            RMDir $R2
            ${GetParent} $R2 $R2
        ${Loop}
    ${LoopUntil} $R0 == ""
FunctionEnd

; Takes the first item of the "|"-separated list $R0 into $R1.
Function NextListItem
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

; A failure before the new copy was complete: what it wrote goes, the files of a copy it was
; replacing in the same folder come back, and where it replaced a copy in another folder, that
; copy gets its data and shortcuts back.
Function .onInstFailed
    ${If} $web_data_moved == "renamed"
        Rename "$INSTDIR\${WEB_DATA}" "$previous_dir\${WEB_DATA}"
    ${ElseIf} $web_data_moved == "copied"
        RMDir /r "$INSTDIR\${WEB_DATA}"
    ${EndIf}
    SetOutPath "$TEMP"
    ${If} $copy_was_here == 0
        !include "${UNFILES}"
        Delete "$INSTDIR\${UNINSTALLER}"
        RMDir "$INSTDIR"
    ${ElseIf} $set_aside == 1
        StrCpy $R9 "back"
        Call PreviousFiles
    ${EndIf}
    !insertmacro GiveShortcutBack "$SMPROGRAMS\${APP}.lnk" $start_menu_made $start_menu_was_there
    !insertmacro GiveShortcutBack "$DESKTOP\${APP}.lnk" $desktop_made $desktop_was_there
    StrCpy $0 ""
    ${If} $moving == 1
        StrCpy $0 "$\r$\n$\r$\n${APP} in $previous_dir was kept as it was."
    ${EndIf}
    MessageBox MB_OK|MB_ICONSTOP "${APP} was not installed. $step$0" /SD IDOK
    SetErrorLevel ${EXIT_FAILED}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "The program, Microsoft's WebView2 loader and a Start menu shortcut."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "A shortcut to ${APP} on your desktop."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
    SetShellVarContext current
FunctionEnd

Section "Uninstall"
    Push $INSTDIR
    Call un.WaitWhileRunning
    !include "${UNFILES}"
    Delete "$INSTDIR\${UNINSTALLER}"
    Delete "$SMPROGRAMS\${APP}.lnk"
    Delete "$DESKTOP\${APP}.lnk"
    DeleteRegKey HKCU "${UNINST_KEY}"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
        "Also remove your ${APP} data?$\r$\n$\r$\nThat is your saved sign-in and the web pages' data (cookies, history and cache). Click No to keep them for a later install." \
        /SD IDNO IDNO keep
    RMDir /r "$INSTDIR\${WEB_DATA}"
    Delete "$APPDATA\${APP}\token.txt"
    Delete "$APPDATA\${APP}\token.txt.new"
    ; What a save cut short leaves of the token store's GetTempFileNameW files.
    Delete "$APPDATA\${APP}\tok*.tmp"
    RMDir "$APPDATA\${APP}"
    keep:
    RMDir "$INSTDIR"
SectionEnd
