; The uninstaller, which the setup writes into the install folder. Included last by
; OrvaneBrowser.nsi, after the helpers of setup-shared.nsh it uses.

Var registered      ; 1 when this uninstaller's folder is the one the entry names
Var remove_data     ; 1 when the user asked for the data to go too
Var stayed          ; what could not be removed, a line each
Var sweep_folder    ; the install folder, spelt as the entry names it where that is this one
Var sweep_above     ; how many folders above it the setup made, to remove once empty

Function un.onInit
    SetShellVarContext current
    ReadEnvStr $0 ${SWEEP_ENV}
    ${If} $0 != ""
        Push $0
        Call un.Sweep
    ${EndIf}
    Call un.HandOver
    System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${APP}Setup") p .r0 ?e'
    Pop $1
    ${If} $1 == ${ERROR_ALREADY_EXISTS}
        MessageBox MB_OK|MB_ICONSTOP "An ${APP} setup is running. Let it finish, then uninstall. Nothing was removed." /SD IDOK
        SetErrorLevel ${EXIT_SETUP_RUNNING}
        Quit
    ${EndIf}
    Call un.FoldersToSweep
    ; Before the first page, which would name the folder as one to uninstall from.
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
FunctionEnd

; Run in place (_?= naming its own folder), as the entry runs it, the uninstaller could not
; delete its own file. It runs a copy of itself from the temporary folder on that folder,
; waits for it, and ends with its exit code, so that whoever waits on the entry's command
; learns what happened once it has. When the copy removed the program, its own file and the
; folders left empty go a moment after it ends. Started without _?=, NSIS hands over to a
; copy of its own before this runs, and that start ends at once with 0.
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
    ${If} $0 == 0
        Call un.SweepAfterExit
    ${EndIf}
    Delete "$PLUGINSDIR\${UNINSTALLER}"
    SetErrorLevel $0
    Quit
FunctionEnd

; Sets registered, sweep_folder and sweep_above: the install folder and, in the registered
; one, the folders above it up to the highest that the setup made, known by the identity the
; entry keeps. A folder above that one, whatever the entry says, stays, and so do all of them
; when it is gone.
Function un.FoldersToSweep
    Push $0
    Push $1
    Push $2
    StrCpy $registered 0
    StrCpy $sweep_folder $INSTDIR
    StrCpy $sweep_above 0
    Call un.RegisteredFolder
    Pop $0
    ${If} $0 != ""
        Push $0
        Push $INSTDIR
        Call un.SameFolder
        Pop $registered
    ${EndIf}
    ${If} $registered == 1
        StrCpy $sweep_folder $0
        ReadRegStr $1 HKCU "${UNINST_KEY}" "TopMadeFolder"
        StrCpy $2 0
        ${DoWhile} $1 != ""
            ${GetParent} $0 $0
            Push $0
            Call un.Reach
            ${If} $0 == ""
                ${Break}
            ${EndIf}
            IntOp $2 $2 + 1
            ${If} $ReachId == $1
                StrCpy $sweep_above $2
                ${Break}
            ${EndIf}
        ${Loop}
    ${EndIf}
    Pop $2
    Pop $1
    Pop $0
FunctionEnd

; Removes sweep_folder and the sweep_above folders above it, each where empty.
Function un.RemoveSweptFolders
    Push $0
    Push $1
    StrCpy $0 $sweep_folder
    RMDir $0
    ${ForEach} $1 $sweep_above 1 - 1
        ${GetParent} $0 $0
        RMDir $0
    ${Next}
    Pop $1
    Pop $0
FunctionEnd

; Windows lets no process delete its own file, and Wine lets none move it either. The copy in
; the temporary folder, run once more, deletes this file once this process has ended, and then
; the folders FoldersToSweep chose; it knows the file by its identity and stamp (see Reach),
; so that an uninstaller that a setup run meanwhile wrote there stays. It gets them through its
; environment: no command line or interpreter reads them.
Function un.SweepAfterExit
    Push $0
    Push $1
    Push $EXEPATH
    Call un.Reach
    StrCpy $1 "$ReachId.$ReachStamp"
    ; A folder of its own, of a name that the interpreter it starts may be given.
    GetTempFileName $0
    Delete $0
    CreateDirectory $0
    ClearErrors
    Rename "$PLUGINSDIR\${UNINSTALLER}" "$0\${UNINSTALLER}"
    ${If} ${Errors}
        RMDir $0
    ${ElseIf} $ReachStamp != ""
        System::Call 'kernel32::SetEnvironmentVariableW(w "${SWEEP_ENV}", w "|$1|$sweep_above|$EXEPATH|$sweep_folder")'
        Exec '"$0\${UNINSTALLER}" /S _?=$TEMP'
        System::Call 'kernel32::SetEnvironmentVariableW(w "${SWEEP_ENV}", p 0)'
    ${EndIf}
    Pop $1
    Pop $0
FunctionEnd

; The copy that SweepAfterExit starts; takes what it was given: deletes the file, while
; it is the one SweepAfterExit saw, as soon as the process it was has let go of it (within a
; minute, trying once a second), then removes the folders FoldersToSweep chose, where empty;
; then quits, and a hidden command interpreter deletes this file and its folder likewise. The
; interpreter would expand a "%" or "!" in a path, so it is given none: it names this file
; relative to its folder, and the folder, which GetTempFileName named, relative to the one
; above.
Function un.Sweep
    Pop $0
    StrCpy $0 $0 "" 1
    Push $0
    Push "|"
    Call un.NextItem
    Pop $3
    Pop $0
    Push $0
    Push "|"
    Call un.NextItem
    Pop $sweep_above
    Pop $0
    Push $0
    Push "|"
    Call un.NextItem
    Pop $1
    Pop $sweep_folder
    StrCpy $2 0
    ${DoWhile} $2 < 60
        ; Shared for reading only: no one writes, moves or deletes the file between the look
        ; and the deletion.
        System::Call 'kernel32::CreateFileW(w r1, i ${DELETE}, i ${FILE_SHARE_READ}, p 0, i ${OPEN_EXISTING}, i ${OPEN_AS_IS}, p 0) p .r4'
        ${If} $4 != -1
            Push $1
            Call un.Reach
            StrCpy $5 1
            ${If} "$ReachId.$ReachStamp" == $3
                System::Call 'kernel32::SetFileInformationByHandle(p r4, i ${FILE_DISPOSITION_INFO}, *i 1, i 4) i .r5'
            ${EndIf}
            System::Call 'kernel32::CloseHandle(p r4)'
            ${If} $5 != 0
                ${Break}
            ${EndIf}
        ${ElseIfNot} ${FileExists} $1
            ${Break}
        ${EndIf}
        Sleep 1000
        IntOp $2 $2 + 1
    ${Loop}
    Call un.RemoveSweptFolders
    ${GetFileName} $EXEDIR $0
    StrCpy $1 "if exist ${UNINSTALLER} (del /f /q ${UNINSTALLER} 2>nul & if exist ${UNINSTALLER} ping -n 2 127.0.0.1 >nul)"
    ; /q: no command is echoed, so none needs "@", which Wine's cmd refuses inside a loop.
    StrCpy $1 '"$SYSDIR\cmd.exe" /d /q /v:off /c (for /l %n in (1,1,60) do ($1)) & cd .. & rmdir $0 2>nul'
    ; STARTUPINFOW and PROCESS_INFORMATION of 64-bit Windows.
    System::Alloc 104
    Pop $2
    System::Call '*$2(i 104)'
    System::Alloc 24
    Pop $3
    System::Call 'kernel32::CreateProcessW(p 0, w r1, p 0, p 0, i 0, i ${CREATE_NO_WINDOW}, p 0, w "$EXEDIR", p r2, p r3) i .r4'
    ${If} $4 != 0
        System::Call '*$3(p .r1, p .r4)'
        System::Call 'kernel32::CloseHandle(p r4)'
        System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
    System::Free $3
    System::Free $2
    Quit
FunctionEnd

; Quits with EXIT_FAILED, naming them, where NoteHeldFiles or the web data's check found files
; held, before anything is removed.
Function un.RefuseHeldFiles
    ${If} $held != ""
        MessageBox MB_OK|MB_ICONSTOP \
            "${APP} was not removed from $INSTDIR: another program has these files open:$held$\r$\n$\r$\nClose it, then uninstall again. Nothing was removed." \
            /SD IDOK
        SetErrorLevel ${EXIT_FAILED}
        Quit
    ${EndIf}
FunctionEnd

; For Locate over the web view's data: notes a file of it that another process holds.
Function un.NoteHeldDataFile
    Push $0
    Push $R9
    Call un.IsHeld
    Pop $0
    ${If} $0 == 1
        StrLen $0 "$INSTDIR\"
        StrCpy $0 $R9 "" $0
        StrCpy $held "$held$\r$\n    $0"
    ${EndIf}
    Pop $0
    Push ""
FunctionEnd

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
; and the saved sign-in belong to the registered copy (see un.onInit). Every file of the
; program, and of the web view's data when that goes too, is first opened for deletion: one
; that another process holds stops the uninstall before anything goes, and before the user is
; asked about the data. The exe goes last, and the uninstaller and the entry only once
; everything else is gone: stopped or hindered on the way, the folder still holds a copy
; that the setup upgrades, and the entry still offers the uninstall.
Section "Uninstall"
    SetOutPath $TEMP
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
    Call un.NoteHeldFiles
    Call un.RefuseHeldFiles
    StrCpy $remove_data 0
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
        "Also remove your ${APP} data?$\r$\n$\r$\nThat is your saved sign-in and the web pages' data (cookies, history and cache). Click No to keep them for a later install." \
        /SD IDNO IDNO keep
    StrCpy $remove_data 1
    ; The web view's browser process may hold its data for a while after the program ends.
    ${Locate} "$INSTDIR\${WEB_DATA}" "/L=F" "un.NoteHeldDataFile"
    Call un.RefuseHeldFiles
    keep:
    StrCpy $stayed ""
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
