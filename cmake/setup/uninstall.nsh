; The uninstaller, which the setup writes into the install folder. Included last by
; OrvaneBrowser.nsi, after the helpers of setup-shared.nsh it uses.

Var registered      ; 1 when this uninstaller's folder is the one the entry names
Var remove_data     ; 1 when the user asked for the data to go too
Var stayed          ; what could not be removed, a line each
Var sweep_folder    ; the install folder, spelt as the entry names it where that is this one
Var sweep_above     ; how many folders above it the setup made, to remove once empty

Function un.onInit
    SetShellVarContext current
    Call un.HandOver
    System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${APP}Setup") p .r0 ?e'
    Pop $1
    ${If} $1 == ${ERROR_ALREADY_EXISTS}
        MessageBox MB_OK|MB_ICONSTOP "An ${APP} setup is running. Let it finish, then uninstall. Nothing was removed." /SD IDOK
        SetErrorLevel ${EXIT_SETUP_RUNNING}
        Quit
    ${EndIf}
FunctionEnd

; Run in place (_?= naming its own folder), as the entry runs it, the uninstaller could not
; delete its own file. It runs a copy of itself from the temporary folder on that folder,
; waits for it, removes it and ends with its exit code, so that whoever waits on the entry's
; command learns what happened once it has. When the copy removed the program, its own file
; and the folders left empty go a moment after it ends. Started without _?=, NSIS hands over
; to a copy of its own before this runs, and that start ends at once with 0.
Function un.HandOver
    Push $EXEDIR
    Push $INSTDIR
    Call un.SameFolder
    Pop $0
    ${If} $0 == 0
        Return
    ${EndIf}
    ; Read now: the copy removes the entry.
    Call un.FoldersToSweep
    InitPluginsDir
    SetOutPath $TEMP
    StrCpy $1 ""
    ${If} ${Silent}
        StrCpy $1 "/S "
    ${EndIf}
    ClearErrors
    CopyFiles /SILENT "$EXEPATH" "$PLUGINSDIR\${UNINSTALLER}"
    ${IfNot} ${Errors}
        ExecWait '"$PLUGINSDIR\${UNINSTALLER}" $1_?=$INSTDIR' $0
    ${EndIf}
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP "${APP} could not start its uninstaller from $TEMP. Nothing was removed." /SD IDOK
        StrCpy $0 ${EXIT_FAILED}
    ${EndIf}
    Delete "$PLUGINSDIR\${UNINSTALLER}"
    ${If} $0 == 0
        Call un.SweepAfterExit
    ${EndIf}
    SetErrorLevel $0
    Quit
FunctionEnd

; Sets sweep_folder and sweep_above: what goes once the program's files are gone, the install
; folder and, in the registered one, the folders the setup made above it, once empty.
Function un.FoldersToSweep
    Push $0
    StrCpy $sweep_folder $INSTDIR
    StrCpy $sweep_above 0
    Call un.RegisteredFolder
    Pop $0
    ${If} $0 != ""
        Push $0
        Push $INSTDIR
        Call un.SameFolder
        Pop $sweep_above
        ${If} $sweep_above == 1
            StrCpy $sweep_folder $0
            ClearErrors
            ReadRegDWORD $sweep_above HKCU "${UNINST_KEY}" "MadeParentFolders"
            ${If} ${Errors}
                StrCpy $sweep_above 0
            ${EndIf}
        ${EndIf}
    ${EndIf}
    Pop $0
FunctionEnd

; Removes sweep_folder and the sweep_above folders above it, each where empty.
Function un.RemoveSweptFolders
    Push $0
    Push $1
    StrCpy $0 $sweep_folder
    StrCpy $1 $sweep_above
    RMDir $0
    ${DoWhile} $1 > 0
        ${GetParent} $0 $0
        ${If} $0 == ""
            ${Break}
        ${EndIf}
        RMDir $0
        IntOp $1 $1 - 1
    ${Loop}
    Pop $1
    Pop $0
FunctionEnd

; Starts a hidden command interpreter that deletes this file as soon as this process has let
; go of it (within a minute, trying once a second), then removes the folders FoldersToSweep
; chose, where empty. Windows lets no process delete its own file, and no other file of ours
; may be left to do it. The paths reach it through its environment, so that the command
; stays short of NSIS's string limit however long they are.
Function un.SweepAfterExit
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    System::Call 'kernel32::SetEnvironmentVariableW(w "ORVANE_UNINSTALLER", w "$EXEPATH")'
    System::Call 'kernel32::SetEnvironmentVariableW(w "ORVANE_FOLDER", w "$sweep_folder")'
    ; "\.." names the folder above: rmdir takes the path as Windows resolves it.
    StrCpy $0 '"%ORVANE_FOLDER%"'
    StrCpy $1 '%ORVANE_FOLDER%'
    StrCpy $2 $sweep_above
    ${DoWhile} $2 > 0
        StrCpy $1 '$1\..'
        StrCpy $0 '$0 "$1"'
        IntOp $2 $2 - 1
    ${Loop}
    StrCpy $1 'for /l %n in (1,1,60) do (del /f /q "%ORVANE_UNINSTALLER%" 2>nul & if exist "%ORVANE_UNINSTALLER%" (ping -n 2 127.0.0.1 >nul) else ((for %d in ($0) do rmdir %d 2>nul) & exit))'
    ; /q: no command is echoed, so none needs "@", which Wine's cmd refuses inside a loop.
    StrCpy $1 '"$SYSDIR\cmd.exe" /d /q /c $1'
    ; STARTUPINFOW and PROCESS_INFORMATION of 64-bit Windows.
    System::Alloc 104
    Pop $2
    System::Call '*$2(i 104)'
    System::Alloc 24
    Pop $3
    System::Call 'kernel32::CreateProcessW(p 0, w r1, p 0, p 0, i 0, i ${CREATE_NO_WINDOW}, p 0, w "$TEMP", p r2, p r3) i .r4'
    ${If} $4 != 0
        System::Call '*$3(p .r1, p .r4)'
        System::Call 'kernel32::CloseHandle(p r4)'
        System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
    System::Free $3
    System::Free $2
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
FunctionEnd

!macro UnNoteHeldFile item
    System::Call 'kernel32::CreateFileW(w "$INSTDIR\${item}", i ${DELETE}, i ${FILE_SHARE_ALL}, p 0, i ${OPEN_EXISTING}, i ${OPEN_AS_IS}, p 0) p .r0 ?e'
    Pop $1
    ${If} $0 != -1
        System::Call 'kernel32::CloseHandle(p r0)'
    ${ElseIf} $1 == ${ERROR_SHARING_VIOLATION}
    ${OrIf} $1 == ${ERROR_LOCK_VIOLATION}
        StrCpy $stayed "$stayed$\r$\n    ${item}"
    ${EndIf}
!macroend

!macro UnRemoveFile item
    Delete "$INSTDIR\${item}"
    ${If} ${FileExists} "$INSTDIR\${item}"
        StrCpy $stayed "$stayed$\r$\n    ${item}"
    ${EndIf}
!macroend
!macro UnRemoveFileButExe item
    !if "${item}" != "${EXE}"
        !insertmacro UnRemoveFile "${item}"
    !endif
!macroend

; A copy of the uninstaller elsewhere removes its own folder's copy; the entry, the shortcuts
; and the saved sign-in belong to the registered copy. Where its folder holds no copy, it
; removes nothing. Every file of the program is first opened for deletion: one that another
; process holds stops the uninstall before anything goes. The exe goes last, and the
; uninstaller and the entry only once everything else is gone: stopped or hindered on the
; way, the folder still holds a copy that the setup upgrades, and the entry still offers the
; uninstall.
Section "Uninstall"
    SetOutPath $TEMP
    StrCpy $registered 0
    Call un.RegisteredFolder
    Pop $0
    ${If} $0 != ""
        Push $0
        Push $INSTDIR
        Call un.SameFolder
        Pop $registered
    ${EndIf}
    Call un.FoldersToSweep
    StrCpy $0 0
    ${If} ${FileExists} "$INSTDIR\${EXE}"
    ${AndIfNot} ${FileExists} "$INSTDIR\${EXE}\*.*"
        StrCpy $0 1
    ${EndIf}
    ${If} $registered == 0
    ${AndIf} $0 == 0
        MessageBox MB_OK|MB_ICONSTOP "$INSTDIR holds no copy of ${APP}, so this uninstaller removes nothing there. Nothing was removed." /SD IDOK
        SetErrorLevel ${EXIT_REFUSED}
        Quit
    ${EndIf}
    ; Unable to delete the files, it would still take the entry and the shortcuts away.
    Push $INSTDIR
    Call un.ProbeFolder
    Pop $0
    ${If} $0 == 0
        MessageBox MB_OK|MB_ICONSTOP "${APP} cannot be removed from $INSTDIR, because you cannot write there. Nothing was removed." /SD IDOK
        SetErrorLevel ${EXIT_REFUSED}
        Quit
    ${EndIf}
    Push $INSTDIR
    Call un.WaitWhileRunning
    StrCpy $remove_data 0
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
        "Also remove your ${APP} data?$\r$\n$\r$\nThat is your saved sign-in and the web pages' data (cookies, history and cache). Click No to keep them for a later install." \
        /SD IDNO IDNO keep
    StrCpy $remove_data 1
    keep:
    StrCpy $stayed ""
    !insertmacro EACH_STAGED_FILE UnNoteHeldFile
    ${If} $stayed != ""
        MessageBox MB_OK|MB_ICONSTOP \
            "${APP} was not removed from $INSTDIR: another program has these files open:$stayed$\r$\n$\r$\nClose it, then uninstall again. Nothing was removed." \
            /SD IDOK
        SetErrorLevel ${EXIT_FAILED}
        Quit
    ${EndIf}
    ; The web view's browser process may hold its data for a while after the program ends.
    ${If} $remove_data == 1
        RMDir /r "$INSTDIR\${WEB_DATA}"
        ${If} ${FileExists} "$INSTDIR\${WEB_DATA}\*.*"
            StrCpy $stayed "$\r$\n    ${WEB_DATA}"
        ${EndIf}
    ${EndIf}
    ${If} $stayed == ""
        !insertmacro EACH_STAGED_FILE UnRemoveFileButExe
    ${EndIf}
    ${If} $stayed == ""
        !insertmacro UnRemoveFile "${EXE}"
    ${EndIf}
    ${If} $stayed != ""
        MessageBox MB_OK|MB_ICONSTOP \
            "${APP} could not be removed from $INSTDIR completely: another program has these open, and they stayed:$stayed$\r$\n$\r$\nClose it, then uninstall again; ${APP} stays in Installed apps until then." \
            /SD IDOK
        SetErrorLevel ${EXIT_FAILED}
        Quit
    ${EndIf}
    Call un.RemoveSetAsideFolders
    ; Run in place (_?=) by a caller that does not hand over, it cannot delete itself: the
    ; file stays, alone.
    Delete "$INSTDIR\${UNINSTALLER}"
    !insertmacro EACH_STAGED_FOLDER RemoveFolderIfEmpty
    ${If} $registered == 1
        Delete "$SMPROGRAMS\${APP}.lnk"
        Delete "$DESKTOP\${APP}.lnk"
        DeleteRegKey HKCU "${UNINST_KEY}"
        ${If} $remove_data == 1
            Delete "$APPDATA\${APP}\token.txt"
            Delete "$APPDATA\${APP}\token.txt.new"
            ; What a save cut short leaves of the token store's GetTempFileNameW files.
            Delete "$APPDATA\${APP}\tok*.tmp"
            RMDir "$APPDATA\${APP}"
        ${EndIf}
    ${EndIf}
    Call un.RemoveSweptFolders
SectionEnd
